// The window's two modal prompt dialogs: a multi-line text, and a prompt with a list of
// attached image files. Each call builds its dialog, waits until it is closed and answers
// what OK left, or none after Cancel, Escape or the window manager's close.
#include <algorithm>
#include <memory>

#include "workbench/vivara.h"

namespace zolmo::workbench {

namespace {

// The skeleton both dialogs share: a toplevel over the main window holding a padded frame,
// the prompt line, the text area and, below the dialog's own rows, OK and Cancel. The
// dialog is destroyed when this object goes, so that a dialog failing half-built never
// keeps its grab (the whole application would then ignore input).
class PromptDialog {
 public:
  PromptDialog(VIVARA& window, const std::string& title, const std::string& prompt, const std::string& initial_text,
               int text_lines)
      : window_(window), tk_(*window.tk) {
    dlg = tk::Widget{tk_.child_path(tk::Widget{"."}, "promptdialog")};
    tk_.call({"toplevel", dlg});
    try {
      build(title, prompt, initial_text, text_lines);
    } catch (...) {
      close();
      throw;
    }
  }
  ~PromptDialog() {
    close();
    for (const std::string& command : commands_) tk_.forget_command(command);
  }
  PromptDialog(const PromptDialog&) = delete;
  PromptDialog& operator=(const PromptDialog&) = delete;

  // A Tcl command for one of the dialog's callbacks, removed with the dialog.
  std::string command(tk::Callback callback) {
    commands_.push_back(tk_.command(std::move(callback)));
    return commands_.back();
  }

  // Adds OK and Cancel below the dialog's rows, then waits, with the event loop running,
  // until the dialog is closed: the answer OK made of its content, none after Cancel,
  // Escape or the window manager's close.
  template <class Answer>
  std::optional<Answer> run(int button_row, int top_pad, const std::function<Answer()>& make_answer) {
    std::optional<Answer> answer;
    add_buttons(
        button_row, top_pad,
        [&] {
          answer = make_answer();
          close();
        },
        [&] {
          answer.reset();
          close();
        });
    tk_.call({"tkwait", "window", dlg});
    return answer;
  }

  tk::Widget dlg;
  tk::Widget frm;
  tk::ScrolledText text;

 private:
  void close() noexcept {
    try {
      if (tk_.call({"winfo", "exists", dlg}) == "1") tk_.call({"destroy", dlg});
    } catch (...) {
      // A dialog already going needs nothing more.
    }
  }

  // The OK and Cancel row at `row` of the frame, `top_pad` pixels below the rows above, and
  // the keys: Escape cancels, Control-Return and Command-Return confirm. The confirming
  // keys are bound on the text area too and stop there, so that the text widget does not
  // first insert a line break into the text being confirmed.
  void add_buttons(int row, int top_pad, std::function<void()> on_ok, std::function<void()> on_cancel) {
    tk::Widget buttons{tk_.child_path(frm, "buttons")};
    tk_.call({"ttk::frame", buttons});
    tk_.call({"grid", buttons, "-row", row, "-column", 0, "-sticky", "e", "-pady", tk::Word::list({top_pad, 0})});
    std::string ok = command(tk::without_arguments(on_ok));
    std::string cancel = command(tk::without_arguments(on_cancel));
    tk::Widget ok_button{tk_.child_path(buttons, "ok")};
    tk_.call({"ttk::button", ok_button, "-text", "OK", "-command", ok});
    tk::Widget cancel_button{tk_.child_path(buttons, "cancel")};
    tk_.call({"ttk::button", cancel_button, "-text", "Cancel", "-command", cancel});
    tk_.call({"grid", cancel_button, "-row", 0, "-column", 1, "-padx", tk::Word::list({6, 0})});
    tk_.call({"grid", ok_button, "-row", 0, "-column", 0});
    tk_.call({"bind", dlg, "<Escape>", cancel});
    std::string ok_and_stop = command([on_ok](const std::vector<std::string>&) {
      on_ok();
      return tk::Reply::breaks();
    });
    for (const char* sequence : {"<Control-Return>", "<Command-Return>"}) {
      tk_.call({"bind", dlg, sequence, ok});
      tk_.call({"bind", text.text, sequence, ok_and_stop});
    }
  }

  void build(const std::string& title, const std::string& prompt, const std::string& initial_text, int text_lines) {
    tk_.call({"wm", "title", dlg, title});
    tk_.call({"wm", "transient", dlg, "."});
    // Tk refuses a grab on a window that is not on screen yet: the grab is set once the
    // dialog is mapped. Where another application holds the pointer, the dialog works
    // without it.
    tk_.call({"bind", dlg, "<Map>", command([this](const std::vector<std::string>& fields) {
                try {
                  if (fields.at(0) == dlg.path) tk_.call({"grab", "set", dlg});
                } catch (const tk::TkError&) {
                  // Not modal this time.
                }
                return tk::Reply{};
              }) + " %W"});
    tk_.call({"wm", "resizable", dlg, 1, 1});
    place_over_main_window();
    frm = tk::Widget{tk_.child_path(dlg, "frame")};
    tk_.call({"ttk::frame", frm, "-padding", 8});
    tk_.call({"grid", frm, "-sticky", "nsew"});
    tk_.call({"grid", "columnconfigure", dlg, 0, "-weight", 1});
    tk_.call({"grid", "rowconfigure", dlg, 0, "-weight", 1});
    tk_.call({"grid", "columnconfigure", frm, 0, "-weight", 1});
    tk_.call({"grid", "rowconfigure", frm, 1, "-weight", 1});
    tk::Widget label{tk_.child_path(frm, "prompt")};
    tk_.call({"ttk::label", label, "-text", prompt, "-anchor", "w", "-style", "TLabel"});
    tk_.call({"grid", label, "-row", 0, "-column", 0, "-sticky", "ew", "-pady", tk::Word::list({0, 6})});
    text = tk::ScrolledText::create(tk_, frm,
                                    {"-wrap", "word", "-width", 100, "-height", text_lines, "-font",
                                     tk::Word::list({window_.editor_font_family, window_.current_font_size})});
    window_._replace_scrolled_text_vbar(text);
    // The themed scrollbar is packed inside the text widget, whose size would then shrink
    // to the scrollbar's: the text keeps the size given in characters and lines.
    tk_.call({"pack", "propagate", text.text, 0});
    tk_.call({"grid", text.frame, "-row", 1, "-column", 0, "-sticky", "nsew"});
    if (!initial_text.empty()) tk_.call({text.text, "insert", "1.0", initial_text});
    tk_.call({"focus", text.text});
  }

  // 40 pixels right of and below the main window's top-left corner; where that cannot be
  // worked out, the window manager places the dialog.
  void place_over_main_window() {
    try {
      tk_.call({"update", "idletasks"});
      int x = std::stoi(tk_.call({"winfo", "rootx", "."})) + 40;
      int y = std::stoi(tk_.call({"winfo", "rooty", "."})) + 40;
      tk_.call({"wm", "geometry", dlg, "+" + std::to_string(x) + "+" + std::to_string(y)});
    } catch (const std::exception&) {
      // Placed by the window manager.
    }
  }

  VIVARA& window_;
  tk::Interp& tk_;
  std::vector<std::string> commands_;
};

}  // namespace

std::optional<std::string> VIVARA::_ask_multiline(const std::string& title, const std::string& prompt,
                                                  const std::string& initial_text) {
  PromptDialog dialog(*this, title, prompt, initial_text, 20);
  colour_editing_text(dialog.text, platform::palette_for(theme_var.get()));
  return dialog.run<std::string>(2, 8, [&] { return prompt_text_of(dialog.text.text); });
}

std::optional<_PromptInput> VIVARA::_ask_prompt_with_images(const std::string& title, const std::string& prompt,
                                                            const std::string& initial_text) {
  PromptDialog dialog(*this, title, prompt, initial_text, 16);
  const platform::Palette& palette = platform::palette_for(theme_var.get());
  colour_editing_text(dialog.text, palette);

  tk::Widget images_label{tk->child_path(dialog.frm, "imageslabel")};
  tk->call({"ttk::label", images_label, "-text", "Attached images:", "-anchor", "w", "-style", "TLabel"});
  tk->call({"grid", images_label, "-row", 2, "-column", 0, "-sticky", "ew", "-pady", tk::Word::list({8, 4})});
  tk::Widget attachments{tk->child_path(dialog.frm, "attachments")};
  tk->call({"ttk::frame", attachments});
  tk->call({"grid", attachments, "-row", 3, "-column", 0, "-sticky", "ew"});
  tk->call({"grid", "columnconfigure", attachments, 0, "-weight", 1});
  tk::Widget file_list{tk->child_path(attachments, "files")};
  tk::Widget yscroll{tk->child_path(attachments, "scroll")};
  tk->call({"listbox", file_list, "-height", 4, "-exportselection", 0, "-yscrollcommand",
            tk::Word::list({yscroll.path, "set"})});
  tk->call({"ttk::scrollbar", yscroll, "-orient", "vertical", "-command", tk::Word::list({file_list.path, "yview"})});
  tk->call({"grid", file_list, "-row", 0, "-column", 0, "-sticky", "ew"});
  tk->call({"grid", yscroll, "-row", 0, "-column", 1, "-sticky", "ns"});
  colour_list(file_list, palette);

  // The list of attached paths, shown whole, and the row its menu was last opened on.
  std::vector<std::string> selected_paths;
  std::optional<int> last_popup_index;
  auto refresh_list = [&] {
    try {
      tk->call({file_list, "delete", 0, "end"});
      for (const std::string& path : selected_paths) tk->call({file_list, "insert", "end", path});
    } catch (const std::exception&) {
      // The list shows what it could.
    }
  };
  auto add_images = [&] {
    if (attach_chosen_images(selected_paths)) refresh_list();
  };
  auto remove_selected = [&] {
    try {
      std::vector<std::string> selection = tk->call_list({file_list, "curselection"});
      std::optional<int> index = selection.empty() ? last_popup_index : std::optional<int>(std::stoi(selection[0]));
      if (!index) return;
      if (*index >= 0 && *index < static_cast<int>(selected_paths.size())) {
        selected_paths.erase(selected_paths.begin() + *index);
      }
      last_popup_index.reset();
      refresh_list();
    } catch (const std::exception&) {
      // What was done stays; nothing is reported.
    }
  };
  auto clear_all = [&] {
    selected_paths.clear();
    last_popup_index.reset();
    refresh_list();
  };

  tk::Widget ctx{tk->child_path(dialog.dlg, "menu")};
  tk->call({"menu", ctx, "-tearoff", 0});
  tk->call({ctx, "add", "command", "-label", "Attach Images...", "-command", dialog.command(tk::without_arguments(add_images))});
  tk->call({ctx, "add", "command", "-label", "Remove Selected", "-command",
            dialog.command(tk::without_arguments(remove_selected))});
  tk->call({ctx, "add", "separator"});
  tk->call({ctx, "add", "command", "-label", "Clear All", "-command", dialog.command(tk::without_arguments(clear_all))});

  // The row nearest the click is taken even below the last row, and the click may land on
  // the frame around the list.
  auto popup_ctx = [&](const PointerEvent& event) {
    popup_context_menu(ctx, event, [&] {
      int size = std::stoi(tk->call({file_list, "size"}));
      last_popup_index.reset();
      tk->call({file_list, "selection", "clear", 0, "end"});
      if (size > 0) {
        int index = std::stoi(tk->call({file_list, "nearest", event.y}));
        if (index >= 0 && index < size) {
          tk->call({file_list, "selection", "set", index});
          tk->call({file_list, "activate", index});
          last_popup_index = index;
        }
      }
      try {
        tk->call({ctx, "entryconfigure", "Remove Selected", "-state", last_popup_index ? "normal" : "disabled"});
        tk->call({ctx, "entryconfigure", "Clear All", "-state", selected_paths.empty() ? "disabled" : "normal"});
      } catch (const std::exception&) {
        // The menu opens with its entries as they were.
      }
    });
  };
  std::string popup = dialog.command([&](const std::vector<std::string>& fields) {
    popup_ctx(PointerEvent::from_fields(fields));
    return tk::Reply{};
  }) + " " + PointerEvent::kFields;
  std::vector<const char*> sequences = {"<Button-3>"};
  if (platform_name == "darwin") sequences.insert(sequences.end(), {"<Button-2>", "<Control-Button-1>"});
  for (const tk::Widget* target : {&file_list, &attachments}) {
    for (const char* sequence : sequences) tk->call({"bind", *target, sequence, popup});
  }

  return dialog.run<_PromptInput>(
      4, 10, [&] { return make_prompt_input(prompt_text_of(dialog.text.text), selected_paths); });
}

}  // namespace zolmo::workbench
