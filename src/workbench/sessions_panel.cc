// The sessions panel at the lower right: the list of output sessions in a thin inset frame.
#include "workbench/vivara.h"

namespace zolmo::workbench {

void VIVARA::_setup_sessions_panel(const tk::Widget& parent) {
  tk::Widget panel{tk->child_path(parent, "sessions")};
  tk->call({"ttk::frame", panel, "-style", "Sidebar.TFrame", "-width", 300, "-padding", 0});
  tk->call({parent, "add", panel, "-minsize", 180});
  tk->call({"pack", "propagate", panel, 0});
  tk->call({"grid", "columnconfigure", panel, 0, "-weight", 1});
  tk->call({"grid", "rowconfigure", panel, 0, "-weight", 1});
  genai_sessions_panel = panel;

  sessions_surface = tk::Widget{tk->child_path(panel, "surface")};
  tk->call({"frame", sessions_surface, "-bd", 0, "-highlightthickness", 1});
  tk->call({"grid", sessions_surface, "-row", 0, "-column", 0, "-sticky", "nsew", "-padx", 5, "-pady", 5});
  tk->call({"grid", "columnconfigure", sessions_surface, 0, "-weight", 1});
  tk->call({"grid", "rowconfigure", sessions_surface, 0, "-weight", 1});
  request_listbox = tk::Widget{tk->child_path(sessions_surface, "requests")};
  tk->call({"listbox", request_listbox, "-exportselection", 0, "-height", 10, "-activestyle", "none"});
  tk::Widget request_scroll{tk->child_path(sessions_surface, "scroll")};
  tk->call({"ttk::scrollbar", request_scroll, "-orient", "vertical", "-command",
            tk::Word::list({request_listbox.path, "yview"})});
  tk->call({request_listbox, "configure", "-yscrollcommand", tk::Word::list({request_scroll.path, "set"})});
  tk->call({"grid", request_listbox, "-row", 0, "-column", 0, "-sticky", "nsew"});
  tk->call({"grid", request_scroll, "-row", 0, "-column", 1, "-sticky", "ns"});
  _bind_autohide_vertical_scrollbar(request_listbox, request_scroll);
  tk->bind(request_listbox, "<<ListboxSelect>>", tk::without_arguments([this] { _on_request_select(); }));
  _clear_pending_genai_revisions();
  _refresh_genai_panel_state();
}

}  // namespace zolmo::workbench
