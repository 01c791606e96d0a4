// The read-only output pane at the lower left of the window, and the one way text reaches
// it.
#include "workbench/vivara.h"

namespace zolmo::workbench {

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
  std::optional<std::string> target =
      session_id && !session_id->empty() ? session_id : _current_output_session_id;
  if (target && !target->empty()) {
    _output_sessions[*target] += text;
    if (_viewing_output_session_id == target && output_text.text.present() &&
        tk->call({"winfo", "exists", output_text.text}) == "1") {
      tk->call({output_text.text, "configure", "-state", "normal"});
      tk->call({output_text.text, "insert", "end", text});
      tk->call({output_text.text, "see", "end"});
      tk->call({output_text.text, "configure", "-state", "disabled"});
    }
  }
  try {
    _save_session_when_idle();
  } catch (const std::exception&) {
    // The session file is a record kept in the background: output goes on without it.
  }
}

}  // namespace zolmo::workbench
