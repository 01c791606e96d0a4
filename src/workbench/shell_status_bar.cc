// The status bar: six segments in one row (message, syntax, caret, solver, assistant
// selection, run time). Every writer reaches the message segment through status_var. Each
// segment shows its variable's text, cut with an ellipsis where the whole row would not
// fit the bar: a narrow window shortens the longest texts and drops no segment.
#include "workbench/elided_text.h"
#include "workbench/vivara.h"

namespace zolmo::workbench {

namespace {

constexpr int kBarPadding = 6;     // left and right, inside the bar
constexpr int kSegmentGap = 10;    // before every segment but the first
constexpr int kSegmentCount = 6;

}  // namespace

void VIVARA::_setup_status_bar() {
  status_message_var.emplace(*tk, "Ready");
  status_syntax_var.emplace(*tk, "Syntax OK");
  status_caret_var.emplace(*tk, "Ln 1, Col 0");
  status_solver_var.emplace(*tk, "Solver: Gurobi");
  status_genai_var.emplace(*tk, "GenAI: none");
  status_runtime_var.emplace(*tk, "");
  status_var.emplace([this](const std::string& message) { _set_status_message(message); },
                     [this] { return status_message_var->get(); });

  status_bar = tk::Widget{tk->child_path(tk::Widget{"."}, "statusbar")};
  tk->call({"ttk::frame", status_bar, "-style", "StatusBar.TFrame", "-padding",
            tk::Word::list({kBarPadding, 1})});
  // Packed ahead of the panes: the packer serves its windows in packing order, so a window
  // too short for both shortens the panes, never the status bar.
  tk::Command pack{"pack", status_bar, "-side", "bottom", "-fill", "x"};
  if (editor_output_paned.present()) pack.insert(pack.end(), {"-before", editor_output_paned});
  tk->call(pack);
  tk->call({"grid", "columnconfigure", status_bar, 0, "-weight", 1});
  status_bar_labels.clear();
  std::string refit = tk->command([this](const std::vector<std::string>&) {
    fit_status_bar();
    return tk::Reply{};
  });
  for (int column = 0; column < kSegmentCount; ++column) {
    bool message = column == 0;
    tk::Widget label{tk->child_path(status_bar, "segment")};
    tk->call({"ttk::label", label, "-text", status_segment_vars()[column]->get(), "-anchor", column == 5 ? "e" : "w",
              "-style", message ? "StatusBar.TLabel" : "StatusBarMeta.TLabel"});
    tk->call({"grid", label, "-row", 0, "-column", column, "-sticky", message ? "ew" : "w", "-padx",
              tk::Word::list({message ? 0 : kSegmentGap, 0})});
    status_bar_labels.push_back(label);
    tk->call({"trace", "add", "variable", *status_segment_vars()[column], "write", refit});
  }
  tk->call({"bind", status_bar, "<Configure>", refit});
  _refresh_status_context();
}

std::array<const tk::StringVar*, 6> VIVARA::status_segment_vars() const {
  return {&*status_message_var, &*status_syntax_var, &*status_caret_var,
          &*status_solver_var,  &*status_genai_var,  &*status_runtime_var};
}

// The room for the texts is the bar's width less its padding, the gaps between segments
// and each label's own margin around its text. A bar not laid out yet shows them whole.
void VIVARA::fit_status_bar() {
  std::vector<std::string> texts;
  for (const tk::StringVar* variable : status_segment_vars()) texts.push_back(variable->get());
  int width = std::stoi(tk->call({"winfo", "width", status_bar}));
  if (width > 1) {
    std::string font = tk->call({"ttk::style", "lookup", "StatusBar.TLabel", "-font"});
    if (font.empty()) font = "TkDefaultFont";
    TextWidth width_of = [this, &font](std::string_view text) {
      return std::stoi(tk->call({"font", "measure", font, text}));
    };
    int room = width - 2 * kBarPadding - (kSegmentCount - 1) * kSegmentGap;
    for (const tk::Widget& label : status_bar_labels) {
      room -= std::stoi(tk->call({"winfo", "reqwidth", label})) - width_of(tk->call({label, "cget", "-text"}));
    }
    texts = fit_row(texts, room, width_of);
  }
  for (std::size_t i = 0; i < status_bar_labels.size(); ++i) {
    if (tk->call({status_bar_labels[i], "cget", "-text"}) != texts[i]) {
      tk->call({status_bar_labels[i], "configure", "-text", texts[i]});
    }
  }
}

void VIVARA::_set_status_message(const std::string& message) {
  status_message_var->set(message.empty() ? "Ready" : message);
}

void VIVARA::_refresh_status_context() {
  status_solver_var->set(std::string("Solver: ") + (solver.get() == "gurobi" ? "Gurobi" : "SciPy"));
  std::string method_label = _label_for_method(genai_method_var.get());
  if (genai_provider.value_or("") != "" && genai_model.value_or("") != "") {
    status_genai_var->set("GenAI: " + *genai_provider + " \u2022 " + *genai_model + " \u2022 " + method_label);
  } else {
    status_genai_var->set("GenAI: none");
  }
}

}  // namespace zolmo::workbench
