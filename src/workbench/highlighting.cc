// The colouring and checking pass over one editor, and the tags that carry the colours. A
// model text is coloured from the tokens of our model lexer; a data text by a scan for its
// keywords and numbers, so that its quick pass never calls the front end. A checking pass
// runs the front end's lexer and parser and marks the line of the first fault.
//
// A pass works out every line's colours, and then repaints only the lines whose text or
// colours changed since their tags were last painted (Tk moves the tags of the others along
// with their text): those in view at once, the rest in slices when the event loop is idle.
// A long text is read on the window's thread and worked out on a thread of its own, so that
// the window goes on answering meanwhile.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "frontend/data_parser.h"
#include "frontend/lexer.h"
#include "frontend/model_parser.h"
#include "host/text.h"
#include "host/threads.h"
#include "tk/text_index.h"
#include "workbench/editor_syntax.h"
#include "workbench/vivara.h"

namespace zolmo::workbench {

namespace {

// One tag-adding call takes at most this many indices: a large text is tagged in a few
// calls, none of which builds an argument list without bound.
constexpr std::size_t kIndicesPerCall = 2000;
// Tk takes a few microseconds to add or remove one range of a tag, so the lines to repaint
// go in slices of about this many ranges, with key presses handled in between.
constexpr std::size_t kRangesPerSlice = 2000;
// Tk's text widget takes time that grows with the square of the tag ranges on one line: a
// data line of a few thousand values, as programs write them, took a minute to colour. Past
// this column a line keeps its text's own colour; its syntax is still checked.
constexpr std::size_t kColouredColumns = 1000;
// A text longer than this is read a slice at a time and worked out on a thread of its own:
// lexing, parsing and colouring a few megabytes takes the better part of a second, and Tk
// reads a coloured text slowly (every colour adds two segments to the text it walks).
constexpr std::size_t kBackgroundBytes = 64 * 1024;

// A colour on one line, from Tk's column `start` to `end`, or to the line's end with its
// line feed (a comment or string over several lines).
constexpr std::uint32_t kLineEnd = UINT32_MAX;
struct Piece {
  std::uint32_t start;
  std::uint32_t end;
  std::uint8_t tag;  // its entry of TOKEN_COLORS
};

struct Fault {
  long long line;
  std::string message;
};

// What a pass found in a text: the colours of each line and, for each line, a number that
// its text and colours give (never 0, which stands for tags nobody knows); the first fault
// when the pass checked the text.
struct Analysis {
  std::vector<Piece> pieces;          // line by line
  std::vector<std::size_t> first;     // where each line's pieces begin in `pieces`, and the end
  std::vector<std::uint64_t> marks;   // per line
  std::optional<Fault> fault;
  bool checked = false;

  std::size_t lines() const { return marks.size(); }
};

std::uint8_t tag_number(const char* tag) {
  auto found = std::find_if(TOKEN_COLORS.begin(), TOKEN_COLORS.end(),
                            [tag](const TokenColor& entry) { return std::string_view(entry.token_type) == tag; });
  return static_cast<std::uint8_t>(found - TOKEN_COLORS.begin());
}

// Collects the pieces of a text line by line, lines in rising order.
class PieceList {
 public:
  explicit PieceList(Analysis& analysis) : analysis_(analysis) {}
  void add(std::size_t line, std::size_t start, std::size_t end, std::uint8_t tag) {
    if (start >= kColouredColumns) return;
    reach(line);
    analysis_.pieces.push_back(Piece{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end), tag});
  }
  // A colour from one place to another, a piece on each of its lines.
  void add(tk::TextIndexer::Place from, tk::TextIndexer::Place to, std::uint8_t tag) {
    if (from.column >= kColouredColumns) return;
    for (std::size_t line = from.line; line < to.line; ++line) add(line, line == from.line ? from.column : 0, kLineEnd, tag);
    add(to.line, from.line == to.line ? from.column : 0, to.column, tag);
  }
  void finish(std::size_t lines) {
    reach(lines);
    analysis_.first.push_back(analysis_.pieces.size());
  }

 private:
  void reach(std::size_t line) {
    while (analysis_.first.size() <= line) analysis_.first.push_back(analysis_.pieces.size());
  }
  Analysis& analysis_;
};

// The fault a lexer or parser raised, as the status bar names it.
Fault fault_of(std::string_view kind, const std::exception& error) {
  return Fault{error_line(error), syntax_error_message(kind, error)};
}

// The tokens of `code`, or none after recording the fault the lexer found.
template <class Lexer>
std::optional<std::vector<frontend::Token>> lexed(const std::string& code, Analysis& analysis) {
  try {
    return Lexer().tokenize(code);
  } catch (const std::exception& error) {
    analysis.fault = fault_of("Lexer", error);
    return std::nullopt;
  }
}

template <class Parser>
void parse(std::vector<frontend::Token>&& tokens, Analysis& analysis) {
  try {
    Parser().parse(std::move(tokens));
  } catch (const std::exception& error) {
    analysis.fault = fault_of("Parser", error);
  }
}

// Colours the tokens of a model text and checks it. The tokens are coloured before the
// parser takes them over; a text the lexer refuses gets no colours.
void colour_and_check_model(const std::string& code, const tk::TextIndexer& indexer, Analysis& analysis,
                            PieceList& pieces) {
  std::optional<std::vector<frontend::Token>> tokens = lexed<frontend::OPLLexer>(code, analysis);
  if (!tokens) return;
  std::string_view previous;
  for (const frontend::Token& token : *tokens) {
    if (const char* tag = colour_tag(token.type, previous)) {
      pieces.add(indexer.place_of_code_point(token.index), indexer.place_of_code_point(token.index + token.length),
                 tag_number(tag));
    }
    if (token.type != "COMMENT") previous = token.type;
  }
  parse<frontend::OPLParser>(std::move(*tokens), analysis);
}

void check_data(const std::string& code, Analysis& analysis) {
  std::optional<std::vector<frontend::Token>> tokens = lexed<frontend::OPLDataLexer>(code, analysis);
  if (tokens) parse<frontend::OPLDataParser>(std::move(*tokens), analysis);
}

// One line of a data text as code points, each with Tk's column.
struct DecodedLine {
  std::vector<char32_t> points;
  std::vector<std::uint32_t> columns;  // one more at the end: the line's width
};

DecodedLine decode(std::string_view line) {
  DecodedLine decoded;
  std::uint32_t column = 0;
  for (std::size_t i = 0; i < line.size();) {
    auto lead = static_cast<unsigned char>(line[i]);
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    char32_t point = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length && i + k < line.size(); ++k) {
      point = (point << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
    }
    decoded.points.push_back(point);
    decoded.columns.push_back(column);
    column += point > 0xFFFF ? 2 : 1;
    i += length;
  }
  decoded.columns.push_back(column);
  return decoded;
}

// Letters and digits of any script count as word characters, as every character beyond
// ASCII does here, and the underscore.
bool word_character(char32_t point) {
  return point >= 0x80 || point == '_' || (point >= '0' && point <= '9') || (point >= 'a' && point <= 'z') ||
         (point >= 'A' && point <= 'Z');
}

bool digit(char32_t point) { return host::decimal_value(point) >= 0; }

// Where each quoted string of the line ends, by where it starts: a quote, any characters
// but a quote, with a backslash escaping the next one, and the closing quote.
std::vector<std::pair<std::size_t, std::size_t>> quoted_strings(const std::vector<char32_t>& points) {
  std::vector<std::pair<std::size_t, std::size_t>> strings;
  for (std::size_t at = 0; at < points.size(); ++at) {
    if (points[at] != '"') continue;
    std::size_t i = at + 1;
    while (i < points.size() && points[i] != '"') i += points[i] == '\\' && i + 1 < points.size() ? 2 : 1;
    if (i >= points.size()) continue;  // no closing quote: a later quote may open a string
    strings.emplace_back(at, i + 1);
    at = i;
  }
  return strings;
}

// Keywords as whole words and unsigned decimal numbers, anywhere in the text (comments
// included) but inside a quoted string, where digits are part of a name ("P1"); digits
// inside a name are coloured too.
void colour_data(const tk::TextIndexer& indexer, PieceList& pieces) {
  static const std::pair<std::u32string_view, std::uint8_t> keywords[] = {
      {U"param", tag_number("PARAM")}, {U"set", tag_number("SET")},
      {U"true", tag_number("BOOLEAN")}, {U"false", tag_number("BOOLEAN")}};
  const std::uint8_t number = tag_number("NUMBER");
  for (std::size_t line = 0; line < indexer.line_count(); ++line) {
    DecodedLine decoded = decode(indexer.line_text(line));
    const std::vector<char32_t>& points = decoded.points;
    std::vector<std::pair<std::size_t, std::size_t>> strings = quoted_strings(points);
    auto in_string = [&strings](std::size_t at) {
      auto after = std::upper_bound(strings.begin(), strings.end(), std::pair{at, SIZE_MAX});
      return after != strings.begin() && at < std::prev(after)->second;
    };
    auto colour = [&](std::size_t from, std::size_t to, std::uint8_t tag) {
      pieces.add(line, decoded.columns[from], decoded.columns[to], tag);
    };
    for (std::size_t at = 0; at < points.size();) {
      if (digit(points[at])) {
        std::size_t end = at;
        while (end < points.size() && digit(points[end])) ++end;
        if (end + 1 < points.size() && points[end] == '.' && digit(points[end + 1])) {
          for (end += 1; end < points.size() && digit(points[end]);) ++end;
        }
        if (!in_string(at)) colour(at, end, number);
        at = end;
        continue;
      }
      bool word_start = at == 0 || !word_character(points[at - 1]);
      bool matched = false;
      for (const auto& [keyword, tag] : keywords) {
        std::size_t end = at + keyword.size();
        if (!word_start || end > points.size() || (end < points.size() && word_character(points[end]))) continue;
        if (!std::equal(keyword.begin(), keyword.end(), points.begin() + static_cast<std::ptrdiff_t>(at))) continue;
        colour(at, end, tag);
        at = end;
        matched = true;
        break;
      }
      if (!matched) ++at;
    }
  }
}

// A number for one line's text and colours: FNV-1a, then its pieces mixed in.
std::uint64_t line_mark(std::string_view text, const Piece* begin, const Piece* end) {
  std::uint64_t mark = 14695981039346656037ULL;
  auto mix = [&mark](std::uint64_t value) {
    mark ^= value;
    mark *= 1099511628211ULL;
  };
  for (char byte : text) mix(static_cast<unsigned char>(byte));
  for (const Piece* piece = begin; piece != end; ++piece) {
    mix(0x100 + piece->tag);
    mix(piece->start);
    mix(piece->end);
  }
  return mark == 0 ? 1 : mark;
}

// The whole pass over a text, on whichever thread: its colours, its lines' marks and, when
// asked, its first fault. The text is all of the editor's, Tk's final line feed included.
Analysis analyse(const std::string& code, bool is_data, bool validate) {
  Analysis analysis;
  analysis.checked = validate;
  tk::TextIndexer indexer(code);
  PieceList pieces(analysis);
  if (!is_data) {
    colour_and_check_model(code, indexer, analysis, pieces);
  } else {
    if (validate) check_data(code, analysis);
    colour_data(indexer, pieces);
  }
  pieces.finish(indexer.line_count());
  analysis.marks.reserve(indexer.line_count());
  for (std::size_t line = 0; line < indexer.line_count(); ++line) {
    const Piece* begin = analysis.pieces.data() + analysis.first[line];
    const Piece* end = analysis.pieces.data() + analysis.first[line + 1];
    analysis.marks.push_back(line_mark(indexer.line_text(line), begin, end));
  }
  return analysis;
}

// Lines [first, last) of a text, counted from 0.
struct LineRange {
  std::size_t first;
  std::size_t last;
};

// The lines whose marks differ from those their tags were painted with. With as many lines
// as before, each line is compared with itself; otherwise lines were added or removed
// somewhere, and what lies between the lines that still agree from the start and those
// that still agree from the end has changed.
std::vector<LineRange> changed_lines(const std::vector<std::uint64_t>& painted, const std::vector<std::uint64_t>& now) {
  std::vector<LineRange> changed;
  if (painted.size() == now.size()) {
    for (std::size_t line = 0; line < now.size(); ++line) {
      if (painted[line] == now[line]) continue;
      if (!changed.empty() && changed.back().last == line) {
        changed.back().last = line + 1;
      } else {
        changed.push_back({line, line + 1});
      }
    }
    return changed;
  }
  std::size_t shorter = std::min(painted.size(), now.size());
  std::size_t same_start = 0;
  while (same_start < shorter && painted[same_start] == now[same_start]) ++same_start;
  std::size_t same_end = 0;
  while (same_end < shorter - same_start &&
         painted[painted.size() - 1 - same_end] == now[now.size() - 1 - same_end]) {
    ++same_end;
  }
  if (same_start < now.size() - same_end) changed.push_back({same_start, now.size() - same_end});
  return changed;
}

std::string line_start(std::size_t line) { return std::to_string(line + 1) + ".0"; }

// Clears every colour tag from the lines and puts their colours on, one call per tag and
// kIndicesPerCall indices.
void paint(tk::Interp& interp, const tk::Widget& text, const Analysis& analysis, LineRange lines) {
  std::string from = line_start(lines.first);
  std::string to = lines.last >= analysis.lines() ? "end" : line_start(lines.last);
  for (const TokenColor& entry : TOKEN_COLORS) interp.call({text, "tag", "remove", entry.token_type, from, to});
  std::vector<std::vector<std::string>> by_tag(TOKEN_COLORS.size());
  for (std::size_t line = lines.first; line < lines.last; ++line) {
    const std::string prefix = std::to_string(line + 1) + ".";
    for (std::size_t i = analysis.first[line]; i < analysis.first[line + 1]; ++i) {
      const Piece& piece = analysis.pieces[i];
      by_tag[piece.tag].push_back(prefix + std::to_string(piece.start));
      by_tag[piece.tag].push_back(piece.end == kLineEnd ? line_start(line + 1) : prefix + std::to_string(piece.end));
    }
  }
  for (std::size_t tag = 0; tag < by_tag.size(); ++tag) {
    const std::vector<std::string>& indices = by_tag[tag];
    for (std::size_t first = 0; first < indices.size(); first += kIndicesPerCall) {
      tk::Command add{text, "tag", "add", TOKEN_COLORS[tag].token_type};
      std::size_t last = std::min(indices.size(), first + kIndicesPerCall);
      add.insert(add.end(), indices.begin() + static_cast<std::ptrdiff_t>(first),
                 indices.begin() + static_cast<std::ptrdiff_t>(last));
      interp.call(add);
    }
  }
}

std::size_t pieces_in(const Analysis& analysis, LineRange lines) {
  return analysis.first[lines.last] - analysis.first[lines.first];
}

// The ranges cut into slices of about kRangesPerSlice pieces, whole lines each.
std::vector<LineRange> slices_of(const Analysis& analysis, const std::vector<LineRange>& ranges) {
  std::vector<LineRange> slices;
  for (const LineRange& range : ranges) {
    std::size_t first = range.first;
    while (first < range.last) {
      std::size_t last = first + 1;
      while (last < range.last && pieces_in(analysis, {first, last + 1}) <= kRangesPerSlice) ++last;
      slices.push_back({first, last});
      first = last;
    }
  }
  return slices;
}

// The lines of a pass still to be painted, a slice per idle turn of the event loop. A
// change of the text drops them: the tags painted so far stay on their lines, and the next
// pass repaints what it finds changed.
struct ColouringJob {
  const tk::ScrolledText* editor;
  std::shared_ptr<const Analysis> analysis;
  std::vector<LineRange> slices;
  std::size_t next = 0;
  std::uint64_t revision;
  std::string end_index;  // the text's end when the pass read it
};

void paint_slice(VIVARA& window, ColouringJob& job, LineRange slice) {
  paint(*window.tk, job.editor->text, *job.analysis, slice);
  std::vector<std::uint64_t>& painted = window._editor_colouring[job.editor->text.path].painted;
  std::copy(job.analysis->marks.begin() + static_cast<std::ptrdiff_t>(slice.first),
            job.analysis->marks.begin() + static_cast<std::ptrdiff_t>(slice.last),
            painted.begin() + static_cast<std::ptrdiff_t>(slice.first));
}

void paint_later(VIVARA& window, const std::shared_ptr<ColouringJob>& job) {
  std::string path = job->editor->text.path;
  window._colouring_after_ids[path] = window.tk->after_idle([&window, job, path] {
    window._colouring_after_ids.erase(path);
    tk::Interp& interp = *window.tk;
    if (interp.call({"winfo", "exists", path}) != "1" || interp.call({path, "index", "end"}) != job->end_index ||
        window._editor_colouring[path].revision != job->revision) {
      return;
    }
    paint_slice(window, *job, job->slices[job->next++]);
    if (job->next < job->slices.size()) paint_later(window, job);
  });
}

// The part of the ranges on the lines from `top` to `bottom`, and the rest.
std::pair<std::vector<LineRange>, std::vector<LineRange>> split_at_view(const std::vector<LineRange>& ranges,
                                                                        std::size_t top, std::size_t bottom) {
  std::vector<LineRange> in_view, rest;
  for (const LineRange& range : ranges) {
    LineRange seen{std::max(range.first, top), std::min(range.last, bottom + 1)};
    if (seen.first >= seen.last) {
      rest.push_back(range);
      continue;
    }
    in_view.push_back(seen);
    if (range.first < seen.first) rest.push_back({range.first, seen.first});
    if (seen.last < range.last) rest.push_back({seen.last, range.last});
  }
  std::sort(rest.begin(), rest.end(), [](const LineRange& a, const LineRange& b) { return a.first < b.first; });
  return {in_view, rest};
}

}  // namespace

struct VIVARA::PassResult {
  Analysis analysis;
};

// The pass's findings go into the editor: the fault's mark and message, then the colours of
// the lines that changed, those in view at once.
void VIVARA::apply_pass(const tk::ScrolledText& text_widget, const std::shared_ptr<const PassResult>& result) {
  const Analysis& analysis = result->analysis;
  const tk::Widget& text = text_widget.text;
  _cancel_colouring(text_widget);
  tk->call({text, "tag", "remove", "ERROR", "1.0", "end"});
  std::optional<std::string> message;
  if (analysis.fault) {
    std::string line = std::to_string(analysis.fault->line);
    tk->call({text, "tag", "add", "ERROR", line + ".0", line + ".end"});
    message = analysis.fault->message;
  }
  _last_syntax_error_by_widget[text.path] = message;
  _last_syntax_error = message;

  EditorColouring& state = _editor_colouring[text.path];
  std::vector<LineRange> changed = changed_lines(state.painted, analysis.marks);
  state.painted = analysis.marks;
  for (const LineRange& range : changed) std::fill(state.painted.begin() + range.first, state.painted.begin() + range.last, 0);
  auto job = std::make_shared<ColouringJob>(ColouringJob{&text_widget, std::shared_ptr<const Analysis>(result, &analysis),
                                                         {}, 0, state.revision, tk->call({text, "index", "end"})});
  std::size_t total = 0;
  for (const LineRange& range : changed) total += pieces_in(analysis, range);
  if (total <= kRangesPerSlice) {
    for (const LineRange& range : changed) paint_slice(*this, *job, range);
    return;
  }
  auto place = [this, &text](const std::string& at) {
    std::string index = tk->call({text, "index", at});
    return std::stoul(index.substr(0, index.find('.'))) - 1;
  };
  std::size_t top = place("@0,0");
  std::size_t bottom = place("@0," + tk->call({"winfo", "height", text}));
  auto [in_view, rest] = split_at_view(changed, top, bottom);
  for (const LineRange& range : in_view) paint_slice(*this, *job, range);
  job->slices = slices_of(analysis, rest);
  if (!job->slices.empty()) paint_later(*this, job);
}

namespace {

// A long text read from its editor for a pass on a thread of its own, some lines at each
// idle turn of the event loop.
struct TextRead {
  const tk::ScrolledText* editor;
  bool is_data;
  bool validate;
  std::uint64_t revision;
  std::string code;
  std::size_t next_line;       // the first line still to read
  std::size_t end_line;        // the line of the text's end
  std::size_t lines_per_turn;  // adjusted so that a turn takes about kReadTurnMs
};

constexpr std::size_t kFirstLines = 50;
constexpr double kReadTurnMs = 15;

std::size_t line_of(const std::string& index) { return std::stoul(index.substr(0, index.find('.'))); }

bool read_all(const TextRead& read) { return read.next_line >= read.end_line; }

// Reads the next lines, as many as Tk read in about kReadTurnMs the last time.
void read_lines(tk::Interp& interp, TextRead& read) {
  auto start = std::chrono::steady_clock::now();
  std::size_t last = read.next_line + read.lines_per_turn;
  read.code += interp.call({read.editor->text, "get", std::to_string(read.next_line) + ".0",
                            last >= read.end_line ? "end" : std::to_string(last) + ".0"});
  read.next_line = last;
  double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  double scaled = static_cast<double>(read.lines_per_turn) * kReadTurnMs / std::max(took, 0.5);
  read.lines_per_turn = std::clamp<std::size_t>(static_cast<std::size_t>(scaled), 1, 100000);
}

void work_out(VIVARA& window, const std::shared_ptr<TextRead>& read) {
  auto result = std::make_shared<VIVARA::PassResult>();
  const tk::ScrolledText* editor = read->editor;
  try {
    host::start_detached_thread([&window, mailbox = window.tk->mailbox(), result, read] {
      result->analysis = analyse(read->code, read->is_data, read->validate);
      mailbox->post([&window, result, read] {
        window.finish_background_pass(*read->editor, read->is_data, read->revision, result);
      });
    });
  } catch (const host::RuntimeError&) {
    result->analysis = analyse(read->code, read->is_data, read->validate);  // no thread to be had: here
    window.finish_background_pass(*editor, read->is_data, read->revision, result);
  }
}

// Reads the next lines; once all are read, the pass goes to its thread. A change of the
// text meanwhile ends the pass: the change has asked for the next one.
void read_on(VIVARA& window, const std::shared_ptr<TextRead>& read) {
  window.tk->after_idle([&window, read] {
    tk::Interp& interp = *window.tk;
    const tk::Widget& text = read->editor->text;
    if (window._editor_colouring[text.path].revision != read->revision ||
        interp.call({"winfo", "exists", text}) != "1") {
      window.finish_background_pass(*read->editor, read->is_data, read->revision, nullptr);
      return;
    }
    read_lines(interp, *read);
    if (read_all(*read)) {
      work_out(window, read);
    } else {
      read_on(window, read);
    }
  });
}

}  // namespace

// A pass that leaves the model text unchecked would leave it uncoloured: such a pass does
// nothing at all, and the old colours and error mark stay. A short text's pass runs on the
// spot. A long text is read a slice at a time and worked out on a thread of its own, and
// its pass ends when the window next turns its event loop; a pass asked for meanwhile waits
// for it, and one that has found the text changed since it read it gives way to the next.
void VIVARA::highlight(const tk::ScrolledText& text_widget, bool is_data, bool validate) {
  if (!is_data && !validate) return;
  _cancel_colouring(text_widget);
  EditorColouring& state = _editor_colouring[text_widget.text.path];
  if (state.pass_running) {
    if (state.running_revision != state.revision || (validate && !state.running_validate)) {
      state.waiting = state.waiting.value_or(false) || validate;
    }
    return;
  }
  auto read = std::make_shared<TextRead>(TextRead{&text_widget, is_data, validate, state.revision, "", 1,
                                                  line_of(tk->call({text_widget.text, "index", "end"})), kFirstLines});
  while (!read_all(*read) && read->code.size() <= kBackgroundBytes) read_lines(*tk, *read);
  if (read_all(*read) && read->code.size() <= kBackgroundBytes) {
    auto result = std::make_shared<PassResult>();
    result->analysis = analyse(read->code, is_data, validate);
    apply_pass(text_widget, result);
    return;
  }
  state.pass_running = true;
  state.running_revision = state.revision;
  state.running_validate = validate;
  if (read_all(*read)) {
    work_out(*this, read);
  } else {
    read_on(*this, read);
  }
}

// Without a result the pass ended before it was worked out.
void VIVARA::finish_background_pass(const tk::ScrolledText& text_widget, bool is_data, std::uint64_t revision,
                                    const std::shared_ptr<const PassResult>& result) {
  EditorColouring& state = _editor_colouring[text_widget.text.path];
  state.pass_running = false;
  if (_shutting_down || tk->call({"winfo", "exists", text_widget.text}) != "1") return;
  if (result && revision == state.revision) {
    apply_pass(text_widget, result);
    if (&_get_active_editor() == &text_widget) _update_caret_position(text_widget);
  }
  if (std::optional<bool> waiting = std::exchange(state.waiting, std::nullopt)) highlight(text_widget, is_data, *waiting);
}

void VIVARA::note_text_change(const tk::ScrolledText& text_widget) { ++_editor_colouring[text_widget.text.path].revision; }

void VIVARA::forget_painted_colours(const tk::ScrolledText& text_widget) {
  EditorColouring& state = _editor_colouring[text_widget.text.path];
  ++state.revision;
  state.painted.clear();
}

void VIVARA::_cancel_colouring(const tk::ScrolledText& text_widget) {
  auto pending = _colouring_after_ids.find(text_widget.text.path);
  if (pending == _colouring_after_ids.end()) return;
  tk->after_cancel(pending->second);
  _colouring_after_ids.erase(pending);
}

// Tags are created in table order and "ERROR" last: a later tag wins where several colour
// one character, so an error line shows its own colours over the tokens' ones. The
// selection is raised above them all: selected text takes the selection's own colour, which
// is legible on the selection's background where the tokens' colours are not.
void VIVARA::_setup_tag_configs() {
  colour_editor_tags(theme_var.get());
  for (const tk::ScrolledText* editor : {&model_text, &data_text}) tk->call({editor->text, "tag", "raise", "sel"});
  tk->call({model_text.text, "tag", "configure", "COMMENT", "-font",
            tk::Word::list({editor_font_family, current_font_size, "italic"})});
}

void VIVARA::colour_editor_tags(const std::string& theme_name) {
  const platform::Palette& palette = platform::palette_for(theme_name);
  for (const TokenColor& entry : TOKEN_COLORS) {
    for (const tk::ScrolledText* editor : {&model_text, &data_text}) {
      tk->call({editor->text, "tag", "configure", entry.token_type, "-foreground", entry.color.in(theme_name)});
    }
  }
  for (const tk::ScrolledText* editor : {&model_text, &data_text}) {
    tk->call({editor->text, "tag", "configure", "ERROR", "-background", palette.error_bg, "-foreground",
              palette.error_fg});
  }
}

}  // namespace zolmo::workbench
