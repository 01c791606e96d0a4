// The generative-assistant panel at the upper right: mode buttons, the prompt, the
// attachment list, the pending-revisions bar and the submit button, and the state they
// derive from the mode and the foreground operation.
#include <algorithm>

#include "workbench/vivara.h"

namespace zolmo::workbench {

namespace {

// Used both when the pane is first added and each time it is shown again, so the two cases have
// the same lower limit.
constexpr int kPanelMinimumWidth = 180;
// The prompt takes nearly all the height the panel gains or loses; the image list the rest.
constexpr int kPromptWeight = 100;
// Counted in text lines, not pixels: _reserve_genai_panel_height multiplies it by the line height
// of the prompt's current font.
constexpr int kPromptMinimumLines = 3;

}  // namespace

// Builds the widgets from the outside in, since each frame must exist before its children. The
// composer panel's rows are: 0 a gap, 1 the mode buttons, 3 the prompt block, 4 the pending
// revisions, 5 the footer. Texts that vary come through variables that this method does not fill;
// _refresh_genai_panel_state sets the title, the image summary and the submit label. The callbacks
// capture this window, which must therefore outlive them.
void VIVARA::_setup_genai_panel(const tk::Widget& parent) {
  using tk::Word;
  // Only creates the frame; the caller still has to place it. Extra options follow the style, so a
  // repeated option would override it.
  auto frame = [this](const tk::Widget& in, const char* stem, tk::Command options = {}) {
    tk::Widget widget{tk->child_path(in, stem)};
    tk::Command create{"ttk::frame", widget, "-style", "Sidebar.TFrame"};
    create.insert(create.end(), options.begin(), options.end());
    tk->call(create);
    return widget;
  };
  // An empty sticky leaves the option out, and Tk then centres the widget in its cell at the size
  // it asks for, as with the three pending buttons.
  auto grid = [this](const tk::Widget& widget, int row, int column, const char* sticky, tk::Command options = {}) {
    tk::Command place{"grid", widget, "-row", row, "-column", column};
    if (*sticky) place.insert(place.end(), {"-sticky", sticky});
    place.insert(place.end(), options.begin(), options.end());
    tk->call(place);
  };
  auto widget = [this](const char* kind, const tk::Widget& in, const char* stem, tk::Command options) {
    tk::Widget made{tk->child_path(in, stem)};
    tk::Command create{kind, made};
    create.insert(create.end(), options.begin(), options.end());
    tk->call(create);
    return made;
  };

  tk::Widget panel = frame(parent, "genai", {"-width", 300, "-padding", Word::list({5, 10})});
  tk->call({parent, "add", panel, "-minsize", kPanelMinimumWidth});
  tk->call({"pack", "propagate", panel, 0});
  tk->call({"grid", "columnconfigure", panel, 0, "-weight", 1});
  tk->call({"grid", "rowconfigure", panel, 0, "-weight", 1});
  // Kept because hiding takes this same widget out of the row and showing puts it back; it is not
  // built again.
  genai_panel = panel;

  tk::Widget composer_panel = frame(panel, "composer", {"-padding", Word::list({0, 0, 0, 0})});
  tk->call({"grid", "columnconfigure", composer_panel, 0, "-weight", 1});
  // No widget is put in row 0: its 24 pixels are a fixed gap above the mode buttons.
  tk->call({"grid", "rowconfigure", composer_panel, 0, "-minsize", 24});
  grid(composer_panel, 0, 0, "nsew");

  tk::Widget mode_frame = frame(composer_panel, "modes");
  grid(mode_frame, 1, 0, "ew", {"-pady", Word::list({2, 10})});
  genai_mode_frame = mode_frame;
  // Columns 0 and 2 share a uniform group and a weight, so both buttons stay equally wide. Column
  // 1 is the gap between them, which _sync_genai_mode_width later sets to 4 or 5 pixels.
  tk->call({"grid", "columnconfigure", mode_frame, 0, "-weight", 1, "-uniform", "genai-mode"});
  tk->call({"grid", "columnconfigure", mode_frame, 1, "-minsize", 4});
  tk->call({"grid", "columnconfigure", mode_frame, 2, "-weight", 1, "-uniform", "genai-mode"});
  // Both buttons ask for the width of the longer word: "Generate" has 8 letters and "Ask" 3, so
  // each gets 8.
  const int mode_button_width = static_cast<int>(std::max(std::string("Generate").size(), std::string("Ask").size()));
  genai_generate_mode_button =
      widget("ttk::button", mode_frame, "generate",
             {"-text", "Generate", "-style", "GenaiModeActive.TButton", "-width", mode_button_width, "-command",
              tk->command([this] { _set_genai_panel_mode("generate"); })});
  grid(genai_generate_mode_button, 0, 0, "ew");
  genai_ask_mode_button = widget("ttk::button", mode_frame, "ask",
                                 {"-text", "Ask", "-style", "GenaiMode.TButton", "-width", mode_button_width,
                                  "-command", tk->command([this] { _set_genai_panel_mode("ask"); })});
  grid(genai_ask_mode_button, 0, 2, "ew");

  tk::Widget composer = frame(composer_panel, "prompt");
  grid(composer, 3, 0, "nsew", {"-pady", Word::list({0, 0})});
  tk->call({"grid", "columnconfigure", composer, 0, "-weight", 1});
  // The only row here with a weight: height gained or lost goes to the prompt block, while the
  // buttons, the pending bar and the footer keep theirs.
  tk->call({"grid", "rowconfigure", composer_panel, 3, "-weight", 1});
  tk::Widget title = widget("ttk::label", composer, "title",
                            {"-textvariable", genai_prompt_title_var, "-style", "SidebarSection.TLabel"});
  grid(title, 0, 0, "w", {"-pady", Word::list({0, 4})});
  // Labels longer than a narrow panel is wide (the ask title, the pending revisions) wrap
  // rather than being cut.
  auto wrap_within = [this](const tk::Widget& container, const tk::Widget& label) {
    // The width is the container's, not the label's, because the label's own width depends on how
    // it wraps. For a container 240 pixels wide, %w arrives as "240" and becomes the wrap length.
    tk->bind(container, "<Configure>", [this, label](const std::vector<std::string>& fields) {
      tk->call({label, "configure", "-wraplength", fields.at(0)});
      return tk::Reply{};
    }, true, "%w");
  };
  wrap_within(composer, title);

  genai_prompt_text = tk::ScrolledText::create(
      *tk, composer,
      {"-wrap", "word", "-height", 12, "-font", Word::list({editor_font_family, current_font_size}), "-relief", "flat",
       "-bd", 0});
  // Must come before the scrollbar is bound below, since that call is handed
  // genai_prompt_text.vbar as it stands at that moment.
  _replace_scrolled_text_vbar(genai_prompt_text);
  grid(genai_prompt_text.frame, 1, 0, "nsew");
  _bind_autohide_vertical_scrollbar(genai_prompt_text.text, genai_prompt_text.vbar, [this] { _sync_genai_mode_width(); });
  auto submit = [this](const std::vector<std::string>&) { return _submit_genai_from_event(); };
  tk->bind(genai_prompt_text.text, "<Control-Return>", submit);
  tk->bind(genai_prompt_text.text, "<Command-Return>", submit);
  tk->bind(genai_prompt_text.text, "<Configure>", tk::without_arguments([this] { _on_genai_prompt_configure(); }),
           true);
  // Against the weight of 1 on the attachment row, 101 extra pixels give 100 to the prompt and 1
  // to the attachments.
  tk->call({"grid", "rowconfigure", composer, 1, "-weight", kPromptWeight});

  genai_attach_output_check =
      widget("ttk::checkbutton", composer, "attach",
             {"-text", "Attach output", "-variable", genai_attach_output_var, "-style", "Sidebar.TCheckbutton"});
  grid(genai_attach_output_check, 2, 0, "w", {"-pady", Word::list({8, 0})});

  tk::Widget attachments = frame(composer, "attachments");
  grid(attachments, 3, 0, "nsew", {"-pady", Word::list({8, 0})});
  tk->call({"grid", "columnconfigure", attachments, 0, "-weight", 1});
  // Within the attachments only the list stretches or shrinks; the summary line above it keeps its
  // height.
  tk->call({"grid", "rowconfigure", attachments, 1, "-weight", 1});
  // A panel too short for everything shortens the image list once the prompt is down to
  // its three lines (the rows shrink in proportion to their weights, none below its
  // minimum).
  tk->call({"grid", "rowconfigure", composer, 3, "-weight", 1});
  tk::Widget summary = widget("ttk::label", attachments, "summary",
                              {"-textvariable", genai_attachment_summary_var, "-style", "SidebarSubtle.TLabel"});
  grid(summary, 0, 0, "w");
  // With -exportselection off, selecting text in the prompt does not clear the row chosen here,
  // which "Remove selected" needs.
  genai_attachment_listbox =
      widget("listbox", attachments, "images", {"-height", 4, "-exportselection", 0, "-activestyle", "none"});
  grid(genai_attachment_listbox, 1, 0, "nsew", {"-pady", Word::list({4, 0})});

  genai_attachment_menu = widget("menu", tk::Widget{"."}, "attachmentmenu", {"-tearoff", 0});
  tk->call({genai_attachment_menu, "add", "command", "-label", "Attach images...", "-command",
            tk->command([this] { _genai_add_images(); })});
  tk->call({genai_attachment_menu, "add", "command", "-label", "Remove selected", "-command",
            tk->command([this] { _genai_remove_selected_image(); })});
  tk->call({genai_attachment_menu, "add", "separator"});
  tk->call({genai_attachment_menu, "add", "command", "-label", "Clear all", "-command",
            tk->command([this] { _genai_clear_images(); })});
  // from_fields reads the values that PointerEvent::kFields asks Tk for, so a binding that uses
  // this handler must pass kFields too.
  auto right_click = [this](const std::vector<std::string>& fields) {
    _on_genai_attachment_right_click(PointerEvent::from_fields(fields));
    return tk::Reply{};
  };
  tk->bind(genai_attachment_listbox, "<Button-3>", right_click, false, PointerEvent::kFields);
  tk->bind(genai_attachment_listbox, "<Double-Button-1>", tk::without_arguments([this] { _genai_add_images(); }));
  // On a Mac, Tk may report the secondary button as button 2, and a Control-click is the customary
  // substitute for it.
  if (platform_name == "darwin") {
    tk->bind(genai_attachment_listbox, "<Button-2>", right_click, false, PointerEvent::kFields);
    tk->bind(genai_attachment_listbox, "<Control-Button-1>", right_click, false, PointerEvent::kFields);
  }

  tk::Widget pending = frame(composer_panel, "pending");
  grid(pending, 4, 0, "ew", {"-pady", Word::list({10, 0})});
  tk->call({"grid", "columnconfigure", pending, 0, "-weight", 1});
  genai_pending_frame = pending;
  genai_pending_label =
      widget("ttk::label", pending, "label", {"-textvariable", genai_pending_var, "-style", "SidebarSection.TLabel"});
  grid(genai_pending_label, 0, 0, "w");
  wrap_within(pending, genai_pending_label);
  tk::Widget actions = frame(pending, "actions");
  grid(actions, 1, 0, "e", {"-pady", Word::list({6, 0})});
  genai_preview_button = widget("ttk::button", actions, "review",
                                {"-text", "Review", "-command", tk->command([this] { _show_pending_genai_diff_preview(); })});
  grid(genai_preview_button, 0, 0, "");
  genai_apply_button = widget("ttk::button", actions, "apply",
                              {"-text", "Apply", "-command", tk->command([this] { _apply_pending_genai_revisions(); })});
  grid(genai_apply_button, 0, 1, "", {"-padx", Word::list({6, 0})});
  genai_dismiss_button = widget("ttk::button", actions, "dismiss",
                                {"-text", "Dismiss", "-command", tk->command([this] { _clear_pending_genai_revisions(); })});
  grid(genai_dismiss_button, 0, 2, "", {"-padx", Word::list({6, 0})});

  tk::Widget footer = frame(composer_panel, "footer");
  grid(footer, 5, 0, "ew", {"-pady", Word::list({10, 0})});
  tk->call({"grid", "columnconfigure", footer, 0, "-weight", 1});
  // Both commands are registered once and kept, so that _refresh_genai_panel_state can switch the
  // button between them without registering a new one at each refresh.
  genai_submit_command = tk->command([this] { _submit_genai_request(); });
  genai_interrupt_command = tk->command([this] { interrupt_active_operation(); });
  genai_submit_button = widget("ttk::button", footer, "submit",
                               {"-textvariable", genai_submit_label_var, "-command", genai_submit_command});
  grid(genai_submit_button, 0, 0, "e");
  // A new width can wrap the labels onto more or fewer lines, which changes the height the panel
  // needs. The direct call below covers the time before the first such event.
  tk->bind(panel, "<Configure>", tk::without_arguments([this] { _reserve_genai_panel_height(); }), true);
  _reserve_genai_panel_height();
}

// The prompt keeps three lines, and the top row the height the panel then needs (its image
// list may shrink away): a window too short for both rows takes the room from the output
// below it. Measured once the layout has settled after a change of the panel's parts or of
// its width, which wraps its labels anew.
void VIVARA::_reserve_genai_panel_height() {
  // Requests made while one is waiting are merged: twenty resize events before Tk falls idle lead
  // to one measurement.
  if (_panel_height_pending) return;
  _panel_height_pending = true;
  tk->after_idle_work([this] {
    // Cleared before anything can return or throw, because a flag left set would block every later
    // measurement. A change that arrives during the measuring can also queue a new pass.
    _panel_height_pending = false;
    try {
      // Until the panel is on screen its labels wrap at no width at all and ask for a
      // height it will never need.
      if (_genai_panel_visible && tk->call({"winfo", "ismapped", genai_panel}) != "1") return;
      // The composer frame was a local of the setup method, so it is found again as the parent of
      // the prompt's frame.
      tk::Widget composer{tk->call({"winfo", "parent", genai_prompt_text.frame})};
      tk::Widget& text = genai_prompt_text.text;
      int lines = std::stoi(tk->call({"font", "metrics", tk->call({text, "cget", "-font"}), "-linespace"}));
      int edges = 0;
      // Border, highlight and padding each occur above and below the text, hence the doubling.
      // With a line height of 16, no border, and a highlight and padding of 1 each, the minimum is
      // 3 * 16 + 4 = 52 pixels.
      for (const char* option : {"-bd", "-highlightthickness", "-pady"}) edges += 2 * std::stoi(tk->call({text, "cget", option}));
      const int prompt_minimum = kPromptMinimumLines * lines + edges;
      tk->call({"grid", "rowconfigure", composer, 1, "-minsize", prompt_minimum});
      // Grid recomputes requested sizes when idle, so the new row minimum must be worked through
      // before the heights are read.
      tk->update_idletasks();
      auto requested = [this](const tk::Widget& widget) { return std::stoi(tk->call({"winfo", "reqheight", widget})); };
      // Stays 0 while the panel is hidden, which gives up the height the top row held for it.
      int needed = 0;
      if (_genai_panel_visible) {
        // Takes off what may shrink: the whole list, and the prompt's height above its minimum. If
        // the panel asks for 600, the list for 80 and the prompt for 220 with a minimum of 52, the
        // result is 600 - 80 - 168 = 352. A prompt asking for less than its minimum takes off
        // nothing, since its row already counts at the minimum.
        needed = requested(genai_panel) - requested(genai_attachment_listbox) -
                 std::max(0, requested(genai_prompt_text.frame) - prompt_minimum);
      }
      // Written only when the value differs: a new minimum can resize the panel, whose resize
      // event asks for another measurement, and this test lets that cycle come to rest.
      if (tk->call({editor_output_paned, "panecget", top_row_paned, "-minsize"}) != std::to_string(needed)) {
        tk->call({editor_output_paned, "paneconfigure", top_row_paned, "-minsize", needed});
      }
    } catch (const std::exception&) {
      // The rows keep the room they had.
    }
  });
}

// Tk has already switched the check entry's variable when its command runs.
void VIVARA::_toggle_genai_panel_visibility() { _set_genai_panel_visible(show_genai_panel_var.get()); }

void VIVARA::_set_genai_panel_visible(bool visible) {
  // Set before the early return, so the menu's check mark agrees with the request even when the
  // panel is already in that state.
  show_genai_panel_var.set(visible);
  if (visible == _genai_panel_visible) return;
  _genai_panel_visible = visible;
  try {
    if (visible) {
      // Tk drops a pane's options when it is forgotten, so the minimum width has to be given
      // again.
      tk->call({top_row_paned, "add", genai_panel, "-minsize", kPanelMinimumWidth});
      // The pane must be laid out before its width can be restored from _side_panel_width.
      tk->update_idletasks();
      _sync_side_panel_width(_side_panel_width);
    } else {
      // Forgetting a pane does not destroy its widget: the prompt's text and the image list are
      // still there when the panel is shown again.
      tk->call({top_row_paned, "forget", genai_panel});
    }
  } catch (const std::exception&) {
    // The row keeps its panes as they were.
  }
  _reserve_genai_panel_height();
}

void VIVARA::_set_genai_panel_mode(const std::string& mode) {
  // An unknown mode changes nothing here, whereas _open_genai_panel turns it into "generate".
  if (mode != "generate" && mode != "ask") return;
  // The variable comes first because the refresh reads the mode from it. The height is measured
  // again since the title and the attach row differ between modes.
  genai_panel_mode_var.set(mode);
  _refresh_genai_panel_state();
  _reserve_genai_panel_height();
}

void VIVARA::_open_genai_panel(const std::string& mode, const std::string& initial_text) {
  std::string chosen = mode == "ask" ? "ask" : "generate";
  _set_genai_panel_visible(true);
  genai_panel_mode_var.set(chosen);
  _refresh_genai_panel_state();
  _reserve_genai_panel_height();
  // The mode and visibility are already set by now; only the text and the focus need the prompt to
  // exist.
  if (!genai_prompt_text.text.present()) return;
  // An empty initial text leaves the user's draft alone; any other text replaces it entirely.
  if (!initial_text.empty()) {
    tk->call({genai_prompt_text.text, "delete", "1.0", "end"});
    tk->call({genai_prompt_text.text, "insert", "1.0", initial_text});
  }
  tk->call({"focus", genai_prompt_text.text});
}

void VIVARA::_refresh_genai_mode_buttons() {
  // Any value other than "ask" counts as generate, so exactly one button has the active style.
  bool ask = genai_panel_mode_var.get() == "ask";
  if (genai_generate_mode_button.present()) {
    tk->call({genai_generate_mode_button, "configure", "-style", ask ? "GenaiMode.TButton" : "GenaiModeActive.TButton"});
  }
  if (genai_ask_mode_button.present()) {
    tk->call({genai_ask_mode_button, "configure", "-style", ask ? "GenaiModeActive.TButton" : "GenaiMode.TButton"});
  }
}

// Everything the panel derives from its mode, its attachments and the running operation.
void VIVARA::_refresh_genai_panel_state() {
  bool ask = genai_panel_mode_var.get() == "ask";
  _refresh_genai_mode_buttons();
  genai_prompt_title_var.set(ask ? "Ask about the current model and data" : "Describe the optimization problem");
  // Set from the mode first; a running generative operation replaces it with "Interrupt" further
  // down.
  genai_submit_label_var.set(ask ? "Ask" : "Generate");
  if (genai_attach_output_check.present()) {
    // "grid remove" remembers the row and padding, so a bare "grid" in ask mode puts the check
    // button back where it was.
    tk->call(ask ? tk::Command{"grid", genai_attach_output_check} : tk::Command{"grid", "remove", genai_attach_output_check});
  }
  std::size_t attached = _genai_attachment_paths.size();
  genai_attachment_summary_var.set(attached == 0   ? "No images attached"
                                   : attached == 1 ? "1 image attached"
                                                   : std::to_string(attached) + " images attached");
  if (genai_submit_button.present()) {
    // The local copy keeps the operation alive through the Tk calls below, even if the member is
    // reset meanwhile.
    std::shared_ptr<_ForegroundOperation> operation = _active_operation;
    // The prefix covers both "genai-generate" and "genai-feedback". Any other running operation
    // disables the button, and with none running it submits.
    if (operation && operation->kind.starts_with("genai")) {
      genai_submit_label_var.set("Interrupt");
      // The state is set along with the command, as an earlier refresh may have left the button
      // disabled.
      tk->call({genai_submit_button, "configure", "-command", genai_interrupt_command, "-state", "normal"});
    } else {
      tk->call({genai_submit_button, "configure", "-command", genai_submit_command, "-state",
                operation ? "disabled" : "normal"});
    }
  }
  if (status_genai_var) _refresh_status_context();
}

// Keeps the mode row clear of the prompt's scrollbar and the gap between the buttons even.
void VIVARA::_sync_genai_mode_width() {
  if (!genai_mode_frame.present() || !genai_prompt_text.text.present()) return;
  try {
    int prompt_width = std::stoi(tk->call({"winfo", "width", genai_prompt_text.text}));
    int inset = 0;
    if (genai_prompt_text.vbar.present()) {
      int requested = std::stoi(tk->call({"winfo", "reqwidth", genai_prompt_text.vbar}));
      int current = std::stoi(tk->call({"winfo", "width", genai_prompt_text.vbar}));
      // The larger of the two is used because a scrollbar not yet laid out reports a width of 1,
      // while its requested width is already right.
      inset = std::max(requested, current);
    }
    // The gap takes up the odd pixel so that the buttons come out equal: a width of 300 leaves 148
    // each beside a gap of 4, and 301 leaves 148 each beside a gap of 5.
    tk->call({"grid", "columnconfigure", genai_mode_frame, 1, "-minsize", (prompt_width - 4) % 2 != 0 ? 5 : 4});
    // Only the right side is padded, since the scrollbar stands to the right of the prompt.
    tk->call({"grid", "configure", genai_mode_frame, "-padx", tk::Word::list({0, inset})});
  } catch (const std::exception&) {
    // The row keeps its last alignment.
  }
}

void VIVARA::_on_genai_prompt_configure() {
  // Put off until Tk is idle, so that the widths are read after the pending layout work and not in
  // the middle of it.
  tk->after_idle([this] { _sync_genai_mode_width(); });
}

void VIVARA::genai_generate() { _open_genai_panel("generate"); }

// Like genai_generate, this opens the panel and sends nothing; a run starts only when the user
// submits the prompt.
void VIVARA::genai_feedback() { _open_genai_panel("ask"); }

}  // namespace zolmo::workbench
