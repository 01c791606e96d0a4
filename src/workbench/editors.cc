// The editor area: a notebook with the model and data editors, and their key bindings.
#include "workbench/vivara.h"

namespace zolmo::workbench {

void VIVARA::_setup_editors(const tk::Widget& parent) {
  tk::Widget area{tk->child_path(parent, "editors")};
  tk->call({"ttk::frame", area, "-relief", "flat", "-borderwidth", 0});
  tk->call({parent, "add", area, "-stretch", "always"});
  editor_notebook = tk::Widget{tk->child_path(area, "notebook")};
  tk->call({"ttk::notebook", editor_notebook, "-style", "Editor.TNotebook"});
  tk->call({"pack", editor_notebook, "-fill", "both", "-expand", 1});

  auto build_page = [this](tk::Widget& page, tk::ScrolledText& editor) {
    page = tk::Widget{tk->child_path(editor_notebook, "page")};
    tk->call({"ttk::frame", page, "-style", "Editor.TFrame"});
    editor = tk::ScrolledText::create(*tk, page,
                                      {"-wrap", "none", "-undo", 1, "-font",
                                       tk::Word::list({editor_font_family, current_font_size}), "-bg", "#ffffff",
                                       "-fg", "#212529", "-insertbackground", "#212529", "-relief", "flat", "-bd", 0});
    _replace_scrolled_text_vbar(editor);
    tk->call({"pack", editor.frame, "-fill", "both", "-expand", 1, "-padx", 5, "-pady", 5});
  };
  // Every key release or left-button release hands the editor to the highlighting
  // schedule, whether or not the text changed; the event goes on.
  auto bind_changes = [this](const tk::ScrolledText& editor, bool is_data) {
    auto changed = tk::without_arguments([this, &editor, is_data] { _on_text_change(editor, is_data); });
    tk->bind(editor.text, "<KeyRelease>", changed);
    tk->bind(editor.text, "<ButtonRelease-1>", changed);
  };
  auto breaking = [](std::function<tk::Reply()> handler) {
    return [handler = std::move(handler)](const std::vector<std::string>&) { return handler(); };
  };

  build_page(model_frame, model_text);
  bind_changes(model_text, false);
  tk->bind(model_text.text, "<Control-Key-a>", breaking([this] { return _select_all_model(); }));
  build_page(data_frame, data_text);
  bind_changes(data_text, true);
  tk->bind(data_text.text, "<Control-Key-a>", breaking([this] { return _select_all_data(); }));

  std::vector<std::pair<std::string, std::function<tk::Reply()>>> undo_keys = {
      {"<Control-z>", [this] { return _undo_shortcut(); }},
      {"<Control-Shift-Z>", [this] { return _redo_shortcut(); }},
      {"<Control-Shift-z>", [this] { return _redo_shortcut(); }}};
  std::vector<std::pair<std::string, std::function<tk::Reply()>>> command_undo_keys = {
      {"<Command-z>", [this] { return _undo_shortcut(); }},
      {"<Command-Shift-Z>", [this] { return _redo_shortcut(); }}};
  for (const tk::ScrolledText* editor : {&model_text, &data_text}) {
    for (const auto& [sequence, handler] : undo_keys) tk->bind(editor->text, sequence, breaking(handler));
  }
  if (platform_name == "darwin") {
    for (const tk::ScrolledText* editor : {&model_text, &data_text}) {
      for (const auto& [sequence, handler] : command_undo_keys) tk->bind(editor->text, sequence, breaking(handler));
    }
  }

  tk->call({editor_notebook, "add", model_frame, "-text", "Model"});
  tk->call({editor_notebook, "add", data_frame, "-text", "Data"});
  tk->bind(editor_notebook, "<<NotebookTabChanged>>", tk::without_arguments([this] { on_tab_changed(); }));
  editor_frame = area;
}

}  // namespace zolmo::workbench
