// The read-only output pane at the lower left of the window, and the one way text reaches
// it. A long text goes into the pane in slices, one each time the event loop is idle, so
// that the window keeps repainting and answering keys however long the text is; the
// session store holds the whole text at once.
#include <algorithm>

#include "workbench/vivara.h"

namespace zolmo::workbench {

namespace {

// Tk inserts text of this size in a few milliseconds, wrapped lines included.
constexpr std::size_t kPaneSliceBytes = 64 * 1024;

// The end of the next slice of `text` from `from`: after the last line end within the
// slice's size, else at a character boundary, so that no slice splits a character.
std::size_t slice_end(const std::string& text, std::size_t from) {
  if (text.size() - from <= kPaneSliceBytes) return text.size();
  std::size_t limit = from + kPaneSliceBytes;
  std::size_t line_end = text.rfind('\n', limit - 1);
  if (line_end != std::string::npos && line_end >= from) return line_end + 1;
  while (limit > from + 1 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) --limit;
  return limit;
}

}  // namespace

void VIVARA::_setup_output(const tk::Widget& parent) {
  output_frame = tk::Widget{tk->child_path(parent, "output")};
  tk->call({"ttk::frame", output_frame, "-relief", "flat", "-borderwidth", 0});
  tk::Widget container{tk->child_path(output_frame, "container")};
  tk->call({"ttk::frame", container});
  tk->call({"pack", container, "-fill", "both", "-expand", 1, "-padx", 5, "-pady", 5});
  tk->call({"grid", "columnconfigure", container, 0, "-weight", 1});
  tk->call({"grid", "rowconfigure", container, 0, "-weight", 1});
  tk::Widget left{tk->child_path(container, "left")};
  tk->call({"ttk::frame", left});
  tk->call({"grid", left, "-row", 0, "-column", 0, "-sticky", "nsew"});
  output_text = tk::ScrolledText::create(
      *tk, left,
      {"-wrap", "word", "-height", 12, "-font", tk::Word::list({editor_font_family, current_font_size - 1}),
       "-state", "disabled", "-bg", "#f8f9fa", "-fg", "#212529", "-relief", "flat", "-bd", 0});
  _replace_scrolled_text_vbar(output_text);
  tk->call({"pack", output_text.frame, "-fill", "both", "-expand", 1});
  tk->call({parent, "add", output_frame, "-minsize", 150});
}

// The text joins its session's stored text whether or not the session is on view, so that
// viewing it later shows everything; every append saves the session file, once the event
// loop has handled the appends that came with it.
void VIVARA::_append_output(const std::string& text, const std::optional<std::string>& session_id) {
  record_output(text, session_id, PaneView::FollowEnd);
  try {
    _save_session_when_idle();
  } catch (const std::exception&) {
    // The session file is a record kept in the background: output goes on without it.
  }
}

void VIVARA::record_output(const std::string& text, const std::optional<std::string>& session_id, PaneView view) {
  std::optional<std::string> target =
      session_id && !session_id->empty() ? session_id : _current_output_session_id;
  if (!target || target->empty()) return;
  _output_sessions[*target] += text;
  if (_viewing_output_session_id == target && output_pane_exists()) show_in_output_pane(text, view);
}

bool VIVARA::output_pane_exists() {
  return output_text.text.present() && tk->call({"winfo", "exists", output_text.text}) == "1";
}

// The pane is read-only to the user: only the program writes to it. What was still on its
// way into the pane is dropped with the text it was to join.
void VIVARA::write_output_pane(const std::string& text) {
  _pane_pending.clear();
  if (_pane_feed_after_id) tk->after_cancel(*std::exchange(_pane_feed_after_id, std::nullopt));
  tk->call({output_text.text, "configure", "-state", "normal"});
  tk->call({output_text.text, "delete", "1.0", "end"});
  tk->call({output_text.text, "configure", "-state", "disabled"});
  show_in_output_pane(text, PaneView::FollowEnd);
}

// The text waits behind what is still on its way; its first slice goes in at once when
// nothing waits before it.
void VIVARA::show_in_output_pane(const std::string& text, PaneView view) {
  _pane_pending.push_back(PanePiece{text, 0, view, ""});
  if (!_pane_feed_after_id) feed_output_pane();
}

bool VIVARA::output_pane_ends_a_line() {
  for (auto piece = _pane_pending.rbegin(); piece != _pane_pending.rend(); ++piece) {
    if (!piece->text.empty()) return piece->text.back() == '\n';
  }
  std::string last = tk->call({output_text.text, "get", "end-2c", "end-1c"});
  return last.empty() || last == "\n";
}

void VIVARA::feed_output_pane() {
  _pane_feed_after_id.reset();
  if (_pane_pending.empty()) return;
  if (!output_pane_exists()) {
    _pane_pending.clear();
    return;
  }
  PanePiece& piece = _pane_pending.front();
  std::size_t end = slice_end(piece.text, piece.done);
  if (piece.view == PaneView::ShowStart && piece.done == 0) piece.start = tk->call({output_text.text, "index", "end-1c"});
  tk->call({output_text.text, "configure", "-state", "normal"});
  tk->call({output_text.text, "insert", "end", std::string_view(piece.text).substr(piece.done, end - piece.done)});
  tk->call({output_text.text, "configure", "-state", "disabled"});
  piece.done = end;
  if (piece.view == PaneView::FollowEnd) tk->call({output_text.text, "see", "end"});
  if (piece.view == PaneView::ShowStart && !piece.start.empty()) {
    tk->call({output_text.text, "see", piece.start});
    piece.start.clear();
  }
  if (piece.done == piece.text.size()) _pane_pending.pop_front();
  if (!_pane_pending.empty()) _pane_feed_after_id = tk->after_idle([this] { feed_output_pane(); });
}

}  // namespace zolmo::workbench
