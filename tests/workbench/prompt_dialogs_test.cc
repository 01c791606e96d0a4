// The window's two modal prompt dialogs, driven as a person would while the dialog method
// waits: what each way of closing answers, the image list and its menu, and the grab that
// must end with the dialog, also when the dialog fails half-built.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/text.h"
#include "window_fixture.h"

namespace zolmo::testing {
namespace {

using ::testing::ElementsAre;

class PromptDialogs : public WindowTest {
 protected:
  // Runs `act` on the prompt dialog once it is shown; the dialog method called next waits
  // meanwhile. Where the dialog stood is kept in `geometry`.
  void when_shown(std::function<void(const std::string& dialog)> act) {
    when_dialog_shown("promptdialog", [this, act](const std::string& dialog) {
      geometry = call({"wm", "geometry", dialog});
      act(dialog);
    });
  }

  std::string text_area(const std::string& dialog) { return find_widget(dialog, "Text"); }
  void type(const std::string& dialog, const std::string& text) { call({text_area(dialog), "insert", "end", text}); }

  // Each way a person closes a dialog.
  void close_by(const std::string& dialog, const std::string& how) {
    if (how == "OK" || how == "Cancel") {
      call({find_widget(dialog, "TButton", how), "invoke"});
    } else if (how == "window manager") {
      display().request_close(call({"wm", "frame", dialog}));
    } else {
      press(tk::Widget{text_area(dialog)}, how);
    }
  }

  void expect_dialog_gone() {
    EXPECT_EQ(child_window("promptdialog"), "");
    EXPECT_EQ(call({"grab", "current"}), "");
  }

  std::string geometry;
};

TEST_F(PromptDialogs, TheTextDialogAnswersByHowItIsClosed) {
  workbench::VIVARA& w = open_window();
  settle_layout();
  struct Case {
    std::string initial, typed, how;
    std::optional<std::string> answer;
  };
  const Case cases[] = {
      {"", "", "OK", ""},
      {"", " \t\n\n", "OK", ""},
      {"", "  lead\ninner\n \t\n\n", "OK", "  lead\ninner"},
      {"given\n\n", "", "OK", "given"},
      {"", "text", "<Control-Return>", "text"},
      {"", "text", "Cancel", std::nullopt},
      {"", "text", "<Escape>", std::nullopt},
      {"", "text", "window manager", std::nullopt},
  };
  for (const Case& c : cases) {
    when_shown([&](const std::string& dialog) {
      EXPECT_EQ(call({text_area(dialog), "get", "1.0", "end-1c"}), c.initial);
      EXPECT_EQ(call({"wm", "title", dialog}), "Notes");
      type(dialog, c.typed);
      close_by(dialog, c.how);
    });
    EXPECT_EQ(w._ask_multiline("Notes", "Write something:", c.initial), c.answer) << c.how << " " << c.typed;
    expect_dialog_gone();
  }
  // 40 pixels in from the main window's top-left corner.
  int x = std::stoi(call({"winfo", "rootx", "."})) + 40, y = std::stoi(call({"winfo", "rooty", "."})) + 40;
  EXPECT_THAT(geometry, ::testing::EndsWith("+" + std::to_string(x) + "+" + std::to_string(y)));
}

// The confirming keys act before the text widget's own Return binding: the confirmed text
// gets no line break where the caret stood.
TEST_F(PromptDialogs, ConfirmingKeysAddNoLineBreak) {
  workbench::VIVARA& w = open_window();
  settle_layout();
  when_shown([&](const std::string& dialog) {
    call({text_area(dialog), "mark", "set", "insert", "1.3"});
    close_by(dialog, "<Control-Return>");
  });
  EXPECT_EQ(w._ask_multiline("Notes", "Write:", "one two"), "one two");
  when_shown([&](const std::string& dialog) {
    std::string text = text_area(dialog);
    EXPECT_NE(call({"bind", text, "<Command-Return>"}), "");
    EXPECT_NE(call({"bind", dialog, "<Command-Return>"}), "");
    call({text, "mark", "set", "insert", "1.3"});
    close_by(dialog, "<Control-Return>");
  });
  EXPECT_EQ(host::repr(w._ask_prompt_with_images("Prompt", "Describe:", "one two").value()), "'one two'");
}

TEST_F(PromptDialogs, TheImageDialogAnswersTheTextOrARecordWithItsImages) {
  workbench::VIVARA& w = open_window();
  settle_layout();
  std::vector<std::vector<std::string>> answers = {{"/a/A.png", "/b/B é.png", "/a/A.png"}, {}, {"/b/B é.png", "/c/C.gif"}};
  std::size_t next = 0;
  w.askopenfilenames = [&](const std::string&, const workbench::VIVARA::FileTypes&) { return answers.at(next++); };
  // Right click at the first row, or below every row, of the dialog's image list.
  auto right_click = [&](const std::string& list, int y) {
    call({"event", "generate", list, "<Button-3>", "-x", 5, "-y", y, "-rootx", 200, "-rooty", 200});
    settle();
  };
  auto entries_state = [&](const std::string& menu) {
    return call({menu, "entrycget", "Remove Selected", "-state"}) + " " + call({menu, "entrycget", "Clear All", "-state"});
  };

  when_shown([&](const std::string& dialog) {
    std::string list = find_widget(dialog, "Listbox");
    std::string menu = find_widget(dialog, "Menu");
    right_click(list, 5);
    EXPECT_EQ(entries_state(menu), "disabled disabled");
    call({menu, "unpost"});
    EXPECT_EQ(call({"grab", "current"}), "");
    call({menu, "invoke", "Attach Images..."});
    call({menu, "invoke", "Attach Images..."});  // cancelled
    call({menu, "invoke", "Attach Images..."});
    EXPECT_THAT(w.tk->call_list({list, "get", 0, "end"}), ElementsAre("/a/A.png", "/b/B é.png", "/c/C.gif"));
    right_click(list, 5);
    EXPECT_EQ(entries_state(menu), "normal normal");
    EXPECT_THAT(w.tk->call_list({list, "curselection"}), ElementsAre("0"));
    call({menu, "unpost"});
    call({menu, "invoke", "Remove Selected"});
    EXPECT_THAT(w.tk->call_list({list, "get", 0, "end"}), ElementsAre("/b/B é.png", "/c/C.gif"));
    EXPECT_TRUE(w.tk->call_list({list, "curselection"}).empty());
    call({menu, "invoke", "Remove Selected"});  // nothing selected, nothing recorded: no change
    EXPECT_EQ(call({list, "size"}), "2");
    close_by(dialog, "OK");
  });
  EXPECT_EQ(host::repr(w._ask_prompt_with_images("Prompt", "Describe:").value()),
            "{'text': '', 'images': [{'path': '/b/B é.png'}, {'path': '/c/C.gif'}]}");
  expect_dialog_gone();

  // A fresh dialog starts without images; attaching and clearing again gives the text.
  answers = {{"/a/A.png"}};
  next = 0;
  when_shown([&](const std::string& dialog) {
    std::string menu = find_widget(dialog, "Menu");
    EXPECT_EQ(call({find_widget(dialog, "Listbox"), "size"}), "0");
    call({menu, "invoke", "Attach Images..."});
    call({menu, "invoke", "Clear All"});
    type(dialog, "plan\n");
    close_by(dialog, "OK");
  });
  EXPECT_EQ(host::repr(w._ask_prompt_with_images("Prompt", "Describe:").value()), "'plan'");

  for (const char* how : {"Cancel", "<Escape>", "window manager"}) {
    answers = {{"/a/A.png"}};
    next = 0;
    when_shown([&](const std::string& dialog) {
      call({find_widget(dialog, "Menu"), "invoke", "Attach Images..."});
      type(dialog, "typed");
      close_by(dialog, how);
    });
    EXPECT_FALSE(w._ask_prompt_with_images("Prompt", "Describe:")) << how;
    expect_dialog_gone();
  }
  EXPECT_TRUE(w._genai_attachment_paths.empty());
}

// A dialog that cannot be completed is taken down, with its grab, before the failure is
// passed on: the application keeps answering its user.
TEST_F(PromptDialogs, AFailureWhileBuildingLeavesNoDialogAndNoGrab) {
  workbench::VIVARA& w = open_window();
  settle_layout();
  call({"rename", "ttk::button", "::saved_ttk_button"});
  EXPECT_THROW(w._ask_multiline("Notes", "Write:"), tk::TkError);
  EXPECT_THROW(w._ask_prompt_with_images("Prompt", "Describe:"), tk::TkError);
  call({"rename", "::saved_ttk_button", "ttk::button"});
  settle();
  expect_dialog_gone();
  press(w.model_text.text, "<Control-n>");
  EXPECT_EQ(status(), "New model created. Ready.");
}

}  // namespace
}  // namespace zolmo::testing
