// The colouring and checking pass over one editor, and the tags that carry the colours. A
// model text is coloured from the tokens of our model lexer; a data text by searches for
// its keywords and numbers, so that its quick pass never calls the front end. A checking
// pass runs the front end's lexer and parser and marks the line of the first fault.
#include <algorithm>
#include <string_view>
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

// The ranges of one pass, gathered per tag in the order the tags were first met, as flat
// lists of start and end indices.
class TagRanges {
 public:
  void add(const char* tag, std::string start, std::string end) {
    auto found = std::find_if(tags_.begin(), tags_.end(), [tag](const auto& entry) { return std::string_view(entry.first) == tag; });
    if (found == tags_.end()) found = tags_.insert(tags_.end(), {tag, {}});
    found->second.push_back(std::move(start));
    found->second.push_back(std::move(end));
  }

  void apply(tk::Interp& interp, const tk::Widget& text) const {
    for (const auto& [tag, indices] : tags_) {
      for (std::size_t first = 0; first < indices.size(); first += kIndicesPerCall) {
        tk::Command add{text, "tag", "add", tag};
        std::size_t last = std::min(indices.size(), first + kIndicesPerCall);
        add.insert(add.end(), indices.begin() + static_cast<std::ptrdiff_t>(first),
                   indices.begin() + static_cast<std::ptrdiff_t>(last));
        interp.call(add);
      }
    }
  }

 private:
  std::vector<std::pair<const char*, std::vector<std::string>>> tags_;
};

// Marks the line a check failed on and records its message for the status bar.
void record_syntax_error(VIVARA& window, const tk::ScrolledText& editor, std::string_view kind,
                         const std::exception& error) {
  std::string line = std::to_string(error_line(error));
  window.tk->call({editor.text, "tag", "add", "ERROR", line + ".0", line + ".end"});
  std::string message = syntax_error_message(kind, error);
  window._last_syntax_error_by_widget[editor.text.path] = message;
  window._last_syntax_error = message;
}

// Colours the tokens of a model text and checks it. The tokens are coloured before the
// parser takes them over; a text the lexer refuses gets no colours.
void colour_and_check_model(VIVARA& window, const tk::ScrolledText& editor, const std::string& code,
                            const tk::TextIndexer& indexer, TagRanges& ranges) {
  std::vector<frontend::Token> tokens;
  try {
    tokens = frontend::OPLLexer().tokenize(code);
  } catch (const std::exception& error) {
    record_syntax_error(window, editor, "Lexer", error);
    return;
  }
  std::string_view previous;
  for (const frontend::Token& token : tokens) {
    if (const char* tag = colour_tag(token.type, previous)) {
      ranges.add(tag, indexer.index_of_code_point(token.index),
                 indexer.index_of_code_point(token.index + token.length));
    }
    if (token.type != "COMMENT") previous = token.type;
  }
  try {
    frontend::OPLParser().parse(std::move(tokens));
  } catch (const std::exception& error) {
    record_syntax_error(window, editor, "Parser", error);
  }
}

void check_data(VIVARA& window, const tk::ScrolledText& editor, const std::string& code) {
  std::vector<frontend::Token> tokens;
  try {
    tokens = frontend::OPLDataLexer().tokenize(code);
  } catch (const std::exception& error) {
    record_syntax_error(window, editor, "Lexer", error);
    return;
  }
  try {
    frontend::OPLDataParser().parse(std::move(tokens));
  } catch (const std::exception& error) {
    record_syntax_error(window, editor, "Parser", error);
  }
}

// Keywords as whole words and unsigned decimal numbers, anywhere in the text (comments
// included); digits inside a name are coloured too.
void colour_data(tk::Interp& interp, const std::string& code, const tk::TextIndexer& indexer, TagRanges& ranges) {
  const std::pair<const char*, const char*> searches[] = {
      {"PARAM", R"(\bparam\b)"},
      {"SET", R"(\bset\b)"},
      {"BOOLEAN", R"(\b(?:true|false)\b)"},
      {"NUMBER", R"(\d+(?:\.\d+)?)"},
  };
  for (const auto& [tag, pattern] : searches) {
    for (const CharRange& match : find_all(interp, SearchPattern{pattern, true, true}, code)) {
      ranges.add(tag, indexer.index_of_char(match.start), indexer.index_of_char(match.end));
    }
  }
}

}  // namespace

// A pass that leaves the model text unchecked would leave it uncoloured: such a pass does
// nothing at all, and the old colours and error mark stay.
void VIVARA::highlight(const tk::ScrolledText& text_widget, bool is_data, bool validate) {
  if (!is_data && !validate) return;
  const tk::Widget& text = text_widget.text;
  for (const TokenColor& entry : TOKEN_COLORS) tk->call({text, "tag", "remove", entry.token_type, "1.0", "end"});
  tk->call({text, "tag", "remove", "ERROR", "1.0", "end"});
  std::string code = tk->call({text, "get", "1.0", "end"});
  tk::TextIndexer indexer(code);
  _last_syntax_error_by_widget[text.path] = std::nullopt;
  _last_syntax_error = std::nullopt;
  TagRanges ranges;
  if (!is_data) {
    colour_and_check_model(*this, text_widget, code, indexer, ranges);
  } else {
    if (validate) check_data(*this, text_widget, code);
    colour_data(*tk, code, indexer, ranges);
  }
  ranges.apply(*tk, text);
}

// Tags are created in table order and "ERROR" last: a later tag wins where several colour
// one character, so an error line shows its own colours over the tokens' ones.
void VIVARA::_setup_tag_configs() {
  for (const TokenColor& entry : TOKEN_COLORS) {
    for (const tk::ScrolledText* editor : {&model_text, &data_text}) {
      tk->call({editor->text, "tag", "configure", entry.token_type, "-foreground", entry.color});
    }
  }
  for (const tk::ScrolledText* editor : {&model_text, &data_text}) {
    tk->call({editor->text, "tag", "configure", "ERROR", "-background", "#e06c75", "-foreground", "black"});
  }
  tk->call({model_text.text, "tag", "configure", "COMMENT", "-font",
            tk::Word::list({editor_font_family, current_font_size, "italic"})});
}

}  // namespace zolmo::workbench
