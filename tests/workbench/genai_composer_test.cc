// The composer of the generative panel: what a submit does, the prompt input it collects,
// the session output an ask can carry, the attached images and their context menu, and
// the panel's state while operations run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/text.h"
#include "window_fixture.h"

namespace zolmo::testing {
namespace {

using ::testing::ElementsAre;

class Composer : public WindowTest {
 protected:
  void set_prompt(const std::string& text) {
    call({window->genai_prompt_text.text, "delete", "1.0", "end"});
    call({window->genai_prompt_text.text, "insert", "1.0", text});
  }
  std::string prompt() { return call({window->genai_prompt_text.text, "get", "1.0", "end-1c"}); }
  std::vector<std::string> rows() { return window->tk->call_list({window->genai_attachment_listbox, "get", 0, "end"}); }
  std::string collected() {
    std::optional<workbench::_PromptInput> input = window->_collect_genai_prompt_input();
    return input ? host::repr(*input) : "None";
  }
  // The file dialog answers with each of `answers` in turn.
  void dialog_answers(std::vector<std::vector<std::string>> answers) {
    window->askopenfilenames = [this, answers, next = std::size_t{0}](const std::string& title,
                                                                     const workbench::VIVARA::FileTypes& types) mutable {
      dialog_calls.push_back(title + " " + types.at(0).second + " / " + types.at(1).first);
      return answers.at(next++);
    };
  }
  std::vector<std::string> dialog_calls;
};

// The model is checked first; then an empty composer is refused; then the mode picks the
// run, which gets exactly what the composer holds.
TEST_F(Composer, SubmittingChecksTheModelThenThePromptThenPicksTheRun) {
  workbench::VIVARA& w = open_window();
  const std::string kGenerating = "GenAI: generating with openai \u2022 gpt-a \u2022 method=Vortiq ...";
  struct Case {
    std::optional<std::string> provider, model;
    std::string mode, prompt, status;
    bool warned;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "generate", "", "", true},
      {"openai", std::nullopt, "generate", "a prompt", "", true},
      {std::nullopt, "gpt-a", "ask", "a prompt", "", true},
      {"openai", "", "generate", "a prompt", "", true},
      {"openai", "gpt-a", "generate", " \n\t\n", "GenAI: enter a prompt or attach an image", false},
      {"openai", "gpt-a", "generate", "a prompt", kGenerating, false},
      {"openai", "gpt-a", "ask", "a prompt", "GenAI: requesting feedback...", false},
      {"openai", "gpt-a", "Ask", "a prompt", kGenerating, false},
  };
  for (const Case& c : cases) {
    w.genai_provider = c.provider;
    w.genai_model = c.model;
    w.genai_panel_mode_var.set(c.mode);
    set_prompt(c.prompt);
    w.status_var->set("");
    messages.clear();
    w._submit_genai_request();
    EXPECT_EQ(status(), c.status.empty() ? "Ready" : c.status) << c.mode << " " << c.prompt;
    if (c.warned) {
      EXPECT_THAT(messages, ElementsAre(ShownMessage{"warning", "GenAI", "No GenAI model selected."}));
    } else {
      EXPECT_TRUE(messages.empty());
    }
    EXPECT_EQ(prompt(), c.prompt) << "submitting leaves the composer as it was";
    w.interrupt_active_operation();  // the run started drops whatever it still delivers
  }
}

// Control-Return in the prompt submits as the button does and adds no line break, with
// the caret anywhere in the text.
TEST_F(Composer, ControlReturnSubmitsWithoutABreakInThePrompt) {
  workbench::VIVARA& w = open_window();
  set_prompt("two words");
  call({w.genai_prompt_text.text, "mark", "set", "insert", "1.3"});
  press(w.genai_prompt_text.text, "<Control-Return>");
  EXPECT_THAT(messages, ElementsAre(ShownMessage{"warning", "GenAI", "No GenAI model selected."}));
  EXPECT_EQ(prompt(), "two words");
  w.genai_provider = "openai";
  w.genai_model = "gpt-a";
  press(w.genai_prompt_text.text, "<Control-Return>");
  EXPECT_THAT(w._output_sessions[w._current_output_session_id.value_or("")],
              ::testing::StartsWith("GenAI: Generating model and data...\n\nPrompt:\ntwo words\n\n"));
  EXPECT_EQ(prompt(), "two words");
  EXPECT_TRUE(run_until([&] { return w._active_operation == nullptr; }));
  EXPECT_NE(call({"bind", w.genai_prompt_text.text, "<Command-Return>"}), "");
  EXPECT_TRUE(w._submit_genai_from_event().stop);
}

TEST_F(Composer, CollectsThePromptAndTheImagesIntoOneInput) {
  workbench::VIVARA& w = open_window();
  struct Case {
    std::string prompt;
    std::vector<std::string> images;
    std::string mode;
    std::string expected;
  };
  const Case cases[] = {
      {"", {}, "generate", "None"},
      {" \t\n\n", {}, "ask", "None"},
      {"  keep leading\ninner\n\n  \n", {}, "generate", "'  keep leading\\ninner'"},
      {"", {"/a/x.png", "/b/X.png"}, "generate",
       "{'text': '', 'images': [{'path': '/a/x.png'}, {'path': '/b/X.png'}]}"},
      {"see\n", {"rel/pic one.gif"}, "ask", "{'text': 'see', 'images': [{'path': 'rel/pic one.gif'}]}"},
  };
  for (const Case& c : cases) {
    set_prompt(c.prompt);
    w._genai_attachment_paths = c.images;
    w.genai_panel_mode_var.set(c.mode);
    w.genai_attach_output_var.set(true);  // no session holds output to attach
    EXPECT_EQ(collected(), c.expected) << c.prompt;
  }
  // A new value each time: later edits of the composer do not reach it.
  w._genai_attachment_paths = {"/a/x.png"};
  workbench::_PromptInput first = *w._collect_genai_prompt_input();
  w._genai_attachment_paths.push_back("/c/y.png");
  set_prompt("changed");
  EXPECT_EQ(host::repr(first), "{'text': 'see', 'images': [{'path': '/a/x.png'}]}");
}

TEST_F(Composer, AppendsSessionOutputInsideMarkers) {
  workbench::VIVARA& w = open_window();
  const std::pair<host::Value, std::string> cases[] = {
      {host::Value("P"), "'P\\n\\n<session_output>\\nO\\n</session_output>'"},
      {host::Value("P \n\n"), "'P\\n\\n<session_output>\\nO\\n</session_output>'"},
      {host::Value(""), "'<session_output>\\nO\\n</session_output>'"},
      {host::Value::dict({{"text", "P\n"}, {"images", host::Value::list({host::Value::dict({{"path", "a"}})})}}),
       "{'text': 'P\\n\\n<session_output>\\nO\\n</session_output>', 'images': [{'path': 'a'}]}"},
      {host::Value::dict({{"images", host::Value::list()}}),
       "{'images': [], 'text': '<session_output>\\nO\\n</session_output>'}"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(host::repr(w._append_output_to_prompt_input(input, "O\n\n \n")), expected) << host::repr(input);
  }
  // Leading line breaks of the output stay inside the markers.
  EXPECT_EQ(host::repr(w._append_output_to_prompt_input(host::Value("P"), "\n\nO")),
            "'P\\n\\n<session_output>\\n\\n\\nO\\n</session_output>'");
  // A record is copied, its image list shared; an empty output returns the input itself.
  host::Value record = host::Value::dict({{"text", "P"}, {"images", host::Value::list()}});
  host::Value appended = w._append_output_to_prompt_input(record, "O");
  EXPECT_EQ(host::repr(record), "{'text': 'P', 'images': []}");
  EXPECT_TRUE(appended.get("images").is(record.get("images")));
  EXPECT_TRUE(w._append_output_to_prompt_input(record, " \n\t").is(record));
}

TEST_F(Composer, AttachmentsAreAddedRemovedAndCleared) {
  workbench::VIVARA& w = open_window();
  auto summary = [&] { return w.genai_attachment_summary_var.get(); };
  dialog_answers({{"/m/a.png", "/n/a.png", "/m/a.png", ""}, {}, {"/m/A.png", "/n/a.png"}});
  w._genai_add_images();
  EXPECT_THAT(dialog_calls, ElementsAre("Attach images *.png *.jpg *.jpeg *.webp *.bmp *.gif *.tif *.tiff / All files"));
  EXPECT_EQ(w._genai_attachment_paths, (std::vector<std::string>{"/m/a.png", "/n/a.png"}));
  EXPECT_EQ(rows(), (std::vector<std::string>{"a.png", "a.png"}));
  EXPECT_EQ(summary(), "2 images attached");

  // Cancelled: nothing changes, nothing is refreshed.
  w.genai_attachment_summary_var.set("untouched");
  w._genai_add_images();
  EXPECT_EQ(summary(), "untouched");
  // Only one new name: appended after the others, and the whole list refreshed.
  w._genai_add_images();
  EXPECT_EQ(w._genai_attachment_paths, (std::vector<std::string>{"/m/a.png", "/n/a.png", "/m/A.png"}));
  EXPECT_EQ(summary(), "3 images attached");
  // A dialog that fails counts as cancelled.
  w.askopenfilenames = [](const std::string&, const workbench::VIVARA::FileTypes&) -> std::vector<std::string> {
    throw tk::TkError("no dialog");
  };
  w._genai_add_images();
  EXPECT_EQ(w._genai_attachment_paths.size(), 3u);

  // Remove: nothing selected does nothing at all; the second of two equal names goes.
  w.genai_attachment_summary_var.set("untouched");
  w._genai_remove_selected_image();
  EXPECT_EQ(summary(), "untouched");
  call({w.genai_attachment_listbox, "selection", "set", 1});
  w._genai_remove_selected_image();
  EXPECT_EQ(w._genai_attachment_paths, (std::vector<std::string>{"/m/a.png", "/m/A.png"}));
  EXPECT_EQ(rows(), (std::vector<std::string>{"a.png", "A.png"}));
  // A selected row beyond the list removes nothing and brings the rows back in step.
  call({w.genai_attachment_listbox, "insert", "end", "stray"});
  call({w.genai_attachment_listbox, "selection", "set", 2});
  w._genai_remove_selected_image();
  EXPECT_EQ(rows(), (std::vector<std::string>{"a.png", "A.png"}));
  EXPECT_EQ(summary(), "2 images attached");

  w._genai_clear_images();
  EXPECT_TRUE(w._genai_attachment_paths.empty());
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(summary(), "No images attached");
  w.genai_attachment_summary_var.set("untouched");
  w._genai_clear_images();
  EXPECT_EQ(summary(), "No images attached");
  w._genai_attachment_paths = {"/x/one.png"};
  w._refresh_genai_attachment_list();
  EXPECT_EQ(summary(), "1 image attached");
}

// A double-click anywhere on the list, below its rows too, asks for images.
TEST_F(Composer, ADoubleClickOnTheListAsksForImages) {
  workbench::VIVARA& w = open_window();
  settle_layout();
  dialog_answers({{"/p/q.png"}});
  for (const char* type : {"<ButtonPress-1>", "<ButtonRelease-1>", "<ButtonPress-1>", "<ButtonRelease-1>"}) {
    call({"event", "generate", w.genai_attachment_listbox, type, "-x", 10, "-y", 40, "-time", 1000});
  }
  settle();
  EXPECT_EQ(dialog_calls.size(), 1u);
  EXPECT_THAT(rows(), ElementsAre("q.png"));
}

class AttachmentMenu : public Composer {
 protected:
  // A right click at (x, y) of the list, as the X server delivers it.
  void right_click(int x, int y) {
    call({"event", "generate", window->genai_attachment_listbox, "<Button-3>", "-x", x, "-y", y, "-rootx", 300,
          "-rooty", 300});
    settle();
  }
  std::string state_of(const char* entry) { return call({window->genai_attachment_menu, "entrycget", entry, "-state"}); }
  std::vector<std::string> selected() {
    return window->tk->call_list({window->genai_attachment_listbox, "curselection"});
  }
  // The menu is on screen, and no grab is left behind.
  void expect_posted_without_grab() {
    EXPECT_EQ(call({"winfo", "ismapped", window->genai_attachment_menu}), "1");
    EXPECT_EQ(call({"grab", "current"}), "");
    call({window->genai_attachment_menu, "unpost"});
  }
};

TEST_F(AttachmentMenu, OffersRemoveOnlyForAClickOnARow) {
  workbench::VIVARA& w = open_window();
  settle_layout();
  right_click(10, 5);
  EXPECT_EQ(state_of("Remove selected"), "disabled");
  EXPECT_EQ(state_of("Clear all"), "disabled");
  EXPECT_EQ(state_of("Attach images..."), "normal");
  expect_posted_without_grab();

  w._genai_attachment_paths = {"/a/one.png", "/a/two.png", "/a/three.png"};
  w._refresh_genai_attachment_list();
  settle();
  std::vector<std::string> box = w.tk->call_list({w.genai_attachment_listbox, "bbox", 0});
  int x1 = std::stoi(box[0]), y1 = std::stoi(box[1]), width = std::stoi(box[2]), height = std::stoi(box[3]);
  call({w.genai_attachment_listbox, "selection", "set", 2});
  // The box's bottom and right edges still count as the row.
  right_click(x1 + width, y1 + height);
  EXPECT_THAT(selected(), ElementsAre("0"));
  EXPECT_EQ(call({w.genai_attachment_listbox, "index", "active"}), "0");
  EXPECT_EQ(state_of("Remove selected"), "normal");
  EXPECT_EQ(state_of("Clear all"), "normal");
  expect_posted_without_grab();
  call({w.genai_attachment_menu, "invoke", "Remove selected"});
  EXPECT_EQ(w._genai_attachment_paths, (std::vector<std::string>{"/a/two.png", "/a/three.png"}));

  // Level with a row but right of its box, or below the last row: nothing selected.
  box = w.tk->call_list({w.genai_attachment_listbox, "bbox", 1});
  for (auto [x, y] : {std::pair{std::stoi(box[0]) + std::stoi(box[2]) + 1, std::stoi(box[1]) + 1},
                      std::pair{5, std::stoi(box[1]) + 3 * std::stoi(box[3])}}) {
    call({w.genai_attachment_listbox, "selection", "set", 0});
    right_click(x, y);
    EXPECT_TRUE(selected().empty()) << x << "," << y;
    EXPECT_EQ(state_of("Remove selected"), "disabled");
    EXPECT_EQ(state_of("Clear all"), "normal");
    expect_posted_without_grab();
  }
  call({w.genai_attachment_menu, "invoke", "Clear all"});
  EXPECT_TRUE(w._genai_attachment_paths.empty());
}

// A failure while the menu is being prepared still releases the grab before it is reported.
TEST_F(AttachmentMenu, ReleasesTheGrabWhenPreparingFails) {
  workbench::VIVARA& w = open_window();
  settle_layout();
  call({"grab", "set", w.genai_attachment_listbox});
  tk::Widget menu = w.genai_attachment_menu;
  w.genai_attachment_menu = w.genai_attachment_listbox;  // no menu: entryconfigure fails
  EXPECT_THROW(w._on_genai_attachment_right_click({5, 5, 300, 300}), tk::TkError);
  w.genai_attachment_menu = menu;
  EXPECT_EQ(call({"grab", "current"}), "");
}

TEST_F(Composer, EmptyingTheComposerKeepsModeAndOptions) {
  workbench::VIVARA& w = open_window();
  set_prompt("a question");
  w._genai_attachment_paths = {"/a/one.png"};
  w._refresh_genai_attachment_list();
  w._set_genai_panel_mode("ask");
  w.genai_attach_output_var.set(true);
  const std::vector<std::string>* list = &w._genai_attachment_paths;
  w._clear_genai_composer();
  EXPECT_EQ(prompt(), "");
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(&w._genai_attachment_paths, list);
  EXPECT_EQ(w.genai_attachment_summary_var.get(), "No images attached");
  EXPECT_EQ(w.genai_panel_mode_var.get(), "ask");
  EXPECT_TRUE(w.genai_attach_output_var.get());
}

// The panel's copy and submit button follow the mode and the running operation.
TEST_F(Composer, TheSubmitButtonFollowsTheRunningOperation) {
  workbench::VIVARA& w = open_window();
  struct Case {
    std::string mode;
    std::optional<std::string> kind;
    std::string title, label, command, state, attach_manager;
  };
  const std::string submit = w.genai_submit_command, interrupt = w.genai_interrupt_command;
  const Case cases[] = {
      {"generate", std::nullopt, "Describe the optimization problem", "Generate", submit, "normal", ""},
      {"ask", std::nullopt, "Ask about the current model and data", "Ask", submit, "normal", "grid"},
      {"generate", "genai-feedback", "Describe the optimization problem", "Interrupt", interrupt, "normal", ""},
      {"ask", "genai-generate", "Ask about the current model and data", "Interrupt", interrupt, "normal", "grid"},
      {"generate", "solve", "Describe the optimization problem", "Generate", submit, "disabled", ""},
      {"ask", "solve", "Ask about the current model and data", "Ask", submit, "disabled", "grid"},
  };
  for (const Case& c : cases) {
    if (c.kind) {
      w._active_operation = std::make_shared<workbench::_ForegroundOperation>();
      w._active_operation->kind = *c.kind;
    } else {
      w._active_operation = nullptr;
    }
    w._set_genai_panel_mode(c.mode);
    EXPECT_EQ(w.genai_prompt_title_var.get(), c.title) << c.mode << " " << c.kind.value_or("idle");
    EXPECT_EQ(w.genai_submit_label_var.get(), c.label);
    EXPECT_EQ(call({w.genai_submit_button, "cget", "-command"}), c.command);
    EXPECT_EQ(call({w.genai_submit_button, "cget", "-state"}), c.state);
    EXPECT_EQ(call({"winfo", "manager", w.genai_attach_output_check}), c.attach_manager);
    EXPECT_EQ(call({w.genai_ask_mode_button, "cget", "-style"}),
              c.mode == "ask" ? "GenaiModeActive.TButton" : "GenaiMode.TButton");
  }
  // Any other mode word is ignored; opening with one opens in generate mode.
  for (const char* mode : {"Ask", "", "chat"}) {
    w._set_genai_panel_mode(mode);
    EXPECT_EQ(w.genai_panel_mode_var.get(), "ask") << mode;
  }
  w._open_genai_panel("chat", "abc");
  EXPECT_EQ(w.genai_panel_mode_var.get(), "generate");
  EXPECT_EQ(prompt(), "abc");
  w._open_genai_panel("ask");
  EXPECT_EQ(prompt(), "abc");
}

}  // namespace
}  // namespace zolmo::testing
