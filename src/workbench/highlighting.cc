// The colouring and checking pass over one editor, and the tags that carry the colours. A
// model text is coloured from the tokens of our model lexer; a data text by searches for
// its keywords and numbers, so that its quick pass never calls the front end. A checking
// pass runs the front end's lexer and parser and marks the line of the first fault.
#include <algorithm>
#include <charconv>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "frontend/data_parser.h"
#include "frontend/lexer.h"
#include "frontend/model_parser.h"
#include "tk/text_index.h"
#include "workbench/editor_syntax.h"
#include "workbench/text_search.h"
#include "workbench/vivara.h"

namespace zolmo::workbench {

namespace {

// One tag-adding call takes at most this many indices: a large text is tagged in a few
// calls, none of which builds an argument list without bound.
constexpr std::size_t kIndicesPerCall = 2000;

// Tk takes a few microseconds to add or remove one range of a tag, so a long text is
// coloured in slices of about this many ranges: the lines in view at once, the others
// when the event loop is idle, with key presses handled in between.
constexpr std::size_t kRangesPerSlice = 2000;
// Tk's text widget takes time that grows with the square of the tag ranges on one line: a
// data line of a few thousand values, as programs write them, took a minute to colour. Past
// this column a line keeps its text's own colour; its syntax is still checked.
constexpr std::size_t kColouredColumns = 1000;

// One range of one tag, with the line and column it starts at and the line it ends on.
struct Colour {
  const char* tag;
  std::string start;
  std::string end;
  std::size_t start_line = 0;
  std::size_t start_column = 0;
  std::size_t end_line = 0;
};

std::pair<std::size_t, std::size_t> line_and_column(const std::string& index) {
  std::size_t line = 0;
  std::size_t column = 0;
  std::size_t point = index.find('.');
  std::from_chars(index.data(), index.data() + point, line);
  std::from_chars(index.data() + point + 1, index.data() + index.size(), column);
  return {line, column};
}

// Whole lines of the text, from `first_line` to the start of `end_line` (to the text's
// end when there is none), with the colours that start there; no colour crosses a slice's
// end. Painting a slice clears every colour tag on its lines, then puts its colours on.
struct Slice {
  std::size_t first_line = 1;
  std::optional<std::size_t> end_line;
  std::vector<Colour> colours;

  bool covers(std::size_t line) const { return line >= first_line && (!end_line || line < *end_line); }

  void paint(tk::Interp& interp, const tk::Widget& text) const {
    std::string from = std::to_string(first_line) + ".0";
    std::string to = end_line ? std::to_string(*end_line) + ".0" : "end";
    for (const TokenColor& entry : TOKEN_COLORS) interp.call({text, "tag", "remove", entry.token_type, from, to});
    std::vector<std::pair<const char*, std::vector<std::string>>> by_tag;  // in the order first met
    for (const Colour& colour : colours) {
      auto found = std::find_if(by_tag.begin(), by_tag.end(),
                                [&](const auto& entry) { return std::string_view(entry.first) == colour.tag; });
      if (found == by_tag.end()) found = by_tag.insert(by_tag.end(), {colour.tag, {}});
      found->second.push_back(colour.start);
      found->second.push_back(colour.end);
    }
    for (const auto& [tag, indices] : by_tag) {
      for (std::size_t first = 0; first < indices.size(); first += kIndicesPerCall) {
        tk::Command add{text, "tag", "add", tag};
        std::size_t last = std::min(indices.size(), first + kIndicesPerCall);
        add.insert(add.end(), indices.begin() + static_cast<std::ptrdiff_t>(first),
                   indices.begin() + static_cast<std::ptrdiff_t>(last));
        interp.call(add);
      }
    }
  }
};

// The colours of one pass, in text order.
class Colours {
 public:
  void add(const char* tag, std::string start, std::string end) {
    auto [start_line, start_column] = line_and_column(start);
    if (start_column >= kColouredColumns) return;
    std::size_t end_line = line_and_column(end).first;
    colours_.push_back(Colour{tag, std::move(start), std::move(end), start_line, start_column, end_line});
  }

  // Slices of about kRangesPerSlice colours covering the whole text.
  std::vector<Slice> slices() {
    std::stable_sort(colours_.begin(), colours_.end(), [](const Colour& a, const Colour& b) {
      return std::tie(a.start_line, a.start_column) < std::tie(b.start_line, b.start_column);
    });
    std::vector<Slice> slices(1);
    std::size_t last_line_used = 0;
    for (Colour& colour : colours_) {
      Slice& current = slices.back();
      if (current.colours.size() >= kRangesPerSlice && colour.start_line > last_line_used) {
        current.end_line = colour.start_line;
        slices.push_back(Slice{colour.start_line, std::nullopt, {}});
      }
      last_line_used = std::max(last_line_used, colour.end_line);
      slices.back().colours.push_back(std::move(colour));
    }
    return slices;
  }

 private:
  std::vector<Colour> colours_;
};

// The slices of a long text still to be painted, one per idle turn of the event loop. An
// edit that adds or removes lines moves them off their places: they are dropped, and the
// text keeps the earlier colours, which Tk moved with the text, until the next pass.
struct ColouringJob {
  const tk::ScrolledText* editor;
  std::vector<Slice> slices;
  std::size_t next = 0;
  std::string end_index;  // the text's end when the pass read it
};

void paint_later(VIVARA& window, const std::shared_ptr<ColouringJob>& job) {
  std::string path = job->editor->text.path;
  window._colouring_after_ids[path] = window.tk->after_idle([&window, job, path] {
    window._colouring_after_ids.erase(path);
    tk::Interp& interp = *window.tk;
    if (interp.call({"winfo", "exists", path}) != "1" || interp.call({path, "index", "end"}) != job->end_index) return;
    job->slices[job->next++].paint(interp, job->editor->text);
    if (job->next < job->slices.size()) paint_later(window, job);
  });
}

// Marks the line a check failed on and records its message for the status bar.
void record_syntax_error(VIVARA& window, const tk::ScrolledText& editor, std::string_view kind,
                         const std::exception& error) {
  std::string line = std::to_string(error_line(error));
  window.tk->call({editor.text, "tag", "add", "ERROR", line + ".0", line + ".end"});
  std::string message = syntax_error_message(kind, error);
  window._last_syntax_error_by_widget[editor.text.path] = message;
  window._last_syntax_error = message;
}

// The tokens of `code`, or none after marking the fault the lexer found.
template <class Lexer>
std::optional<std::vector<frontend::Token>> lexed(VIVARA& window, const tk::ScrolledText& editor,
                                                  const std::string& code) {
  try {
    return Lexer().tokenize(code);
  } catch (const std::exception& error) {
    record_syntax_error(window, editor, "Lexer", error);
    return std::nullopt;
  }
}

template <class Parser>
void parse(VIVARA& window, const tk::ScrolledText& editor, std::vector<frontend::Token>&& tokens) {
  try {
    Parser().parse(std::move(tokens));
  } catch (const std::exception& error) {
    record_syntax_error(window, editor, "Parser", error);
  }
}

// Colours the tokens of a model text and checks it. The tokens are coloured before the
// parser takes them over; a text the lexer refuses gets no colours.
void colour_and_check_model(VIVARA& window, const tk::ScrolledText& editor, const std::string& code,
                            const tk::TextIndexer& indexer, Colours& colours) {
  std::optional<std::vector<frontend::Token>> tokens = lexed<frontend::OPLLexer>(window, editor, code);
  if (!tokens) return;
  std::string_view previous;
  for (const frontend::Token& token : *tokens) {
    if (const char* tag = colour_tag(token.type, previous)) {
      colours.add(tag, indexer.index_of_code_point(token.index),
                  indexer.index_of_code_point(token.index + token.length));
    }
    if (token.type != "COMMENT") previous = token.type;
  }
  parse<frontend::OPLParser>(window, editor, std::move(*tokens));
}

void check_data(VIVARA& window, const tk::ScrolledText& editor, const std::string& code) {
  std::optional<std::vector<frontend::Token>> tokens = lexed<frontend::OPLDataLexer>(window, editor, code);
  if (tokens) parse<frontend::OPLDataParser>(window, editor, std::move(*tokens));
}

// Keywords as whole words and unsigned decimal numbers, anywhere in the text (comments
// included) but inside a quoted string, where digits are part of a name ("P1"); digits
// inside a name are coloured too.
void colour_data(tk::Interp& interp, const std::string& code, const tk::TextIndexer& indexer, Colours& colours) {
  const std::pair<const char*, const char*> searches[] = {
      {"PARAM", R"(\bparam\b)"},
      {"SET", R"(\bset\b)"},
      {"BOOLEAN", R"(\b(?:true|false)\b)"},
      {"NUMBER", R"(\d+(?:\.\d+)?)"},
  };
  std::vector<CharRange> strings = find_all(interp, SearchPattern{R"re("(?:[^"\\]|\\.)*")re", true, true}, code);
  auto in_string = [&strings](const CharRange& match) {
    auto after = std::upper_bound(strings.begin(), strings.end(), match.start,
                                  [](std::size_t start, const CharRange& string) { return start < string.start; });
    return after != strings.begin() && match.start < std::prev(after)->end;
  };
  for (const auto& [tag, pattern] : searches) {
    for (const CharRange& match : find_all(interp, SearchPattern{pattern, true, true}, code)) {
      if (std::string_view(tag) == "NUMBER" && in_string(match)) continue;
      colours.add(tag, indexer.index_of_char(match.start), indexer.index_of_char(match.end));
    }
  }
}

}  // namespace

// A pass that leaves the model text unchecked would leave it uncoloured: such a pass does
// nothing at all, and the old colours and error mark stay.
void VIVARA::highlight(const tk::ScrolledText& text_widget, bool is_data, bool validate) {
  if (!is_data && !validate) return;
  _cancel_colouring(text_widget);
  const tk::Widget& text = text_widget.text;
  tk->call({text, "tag", "remove", "ERROR", "1.0", "end"});
  std::string code = tk->call({text, "get", "1.0", "end"});
  tk::TextIndexer indexer(code);
  _last_syntax_error_by_widget[text.path] = std::nullopt;
  _last_syntax_error = std::nullopt;
  Colours colours;
  if (!is_data) {
    colour_and_check_model(*this, text_widget, code, indexer, colours);
  } else {
    if (validate) check_data(*this, text_widget, code);
    colour_data(*tk, code, indexer, colours);
  }
  std::vector<Slice> slices = colours.slices();
  std::size_t top = line_and_column(tk->call({text, "index", "@0,0"})).first;
  std::size_t bottom = line_and_column(tk->call({text, "index", "@0," + tk->call({"winfo", "height", text})})).first;
  auto job = std::make_shared<ColouringJob>(ColouringJob{&text_widget, {}, 0, tk->call({text, "index", "end"})});
  for (Slice& slice : slices) {
    bool in_view = slice.covers(top) || slice.covers(bottom) || (slice.first_line > top && slice.first_line < bottom);
    if (in_view || slices.size() == 1) {
      slice.paint(*tk, text);
    } else {
      job->slices.push_back(std::move(slice));
    }
  }
  if (!job->slices.empty()) paint_later(*this, job);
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
