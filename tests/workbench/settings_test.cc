// The settings file: what a stored file gives the window, what the window writes back,
// damaged files, and the stored model selection surviving writes made before model
// discovery has applied it.
#include <sys/stat.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "window_fixture.h"

namespace zolmo::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class Settings : public WindowTest {};

struct Stored {
  std::string file;
  long long font_size;
  std::string theme;
  std::string method;
  std::string selection;  // genai_selection_var
  std::optional<std::string> provider, model;
};

TEST_F(Settings, StoredValuesAreReadByTheirRules) {
  const Stored cases[] = {
      {R"({"theme": "darkly", "font-size": 14, "genai-method": "zolmo_zavo"})", 14, "darkly", "zolmo_zavo", "", {}, {}},
      {R"({"font-size": " 16 "})", 16, "flatly", "zolmo_generative", "", {}, {}},
      {R"({"font-size": 13.9, "theme": "Darkly"})", 13, "flatly", "zolmo_generative", "", {}, {}},
      {R"({"font-size": 11})", 11, "flatly", "zolmo_generative", "", {}, {}},
      // A font size that is no integer drops the stored theme with it.
      {R"({"font-size": "large", "theme": "darkly"})", 12, "flatly", "zolmo_generative", "", {}, {}},
      {R"({"font-size": [14], "theme": "darkly"})", 12, "flatly", "zolmo_generative", "", {}, {}},
      {R"({"theme": 7, "genai-method": ""})", 12, "flatly", "zolmo_generative", "", {}, {}},
      {R"({"genai-method": 3})", 12, "flatly", "zolmo_generative", "", {}, {}},
      {R"({"genai-method": "my_method"})", 12, "flatly", "my_method", "", {}, {}},
      {R"({"genai-selection": "openai|gpt-4o"})", 12, "flatly", "zolmo_generative", "openai|gpt-4o", "openai",
       "gpt-4o"},
      {R"({"genai-selection": "ollama|a|b"})", 12, "flatly", "zolmo_generative", "ollama|a|b", "ollama", "a|b"},
      {R"({"genai-selection": "|gpt-4o"})", 12, "flatly", "zolmo_generative", "", {}, {}},
      {R"({"genai-selection": "openai|"})", 12, "flatly", "zolmo_generative", "", {}, {}},
      {R"({"genai-selection": "openai"})", 12, "flatly", "zolmo_generative", "", {}, {}},
      {R"({"genai-selection": ["openai", "gpt"]})", 12, "flatly", "zolmo_generative", "", {}, {}},
      {R"({"genai-selection": {"provider": "google", "model": "gemini-pro"}})", 12, "flatly", "zolmo_generative",
       "google|gemini-pro", "google", "gemini-pro"},
      {R"({"genai-selection": {"provider": "google"}})", 12, "flatly", "zolmo_generative", "", {}, {}},
  };
  for (const Stored& c : cases) {
    write_settings(c.file);
    workbench::VIVARA& w = open_window();
    EXPECT_EQ(w.current_font_size, c.font_size) << c.file;
    EXPECT_EQ(w.font_size_var.get(), c.font_size) << c.file;
    EXPECT_EQ(w.theme_var.get(), c.theme) << c.file;
    EXPECT_EQ(w.style->theme_in_use(), c.theme) << c.file;
    EXPECT_EQ(w.genai_method_var.get(), c.method) << c.file;
    EXPECT_EQ(w.genai_selection_var.get(), c.selection) << c.file;
    EXPECT_EQ(w._desired_genai_provider, c.provider) << c.file;
    EXPECT_EQ(w._desired_genai_model, c.model) << c.file;
    // The selection settles only when model discovery applies it.
    EXPECT_FALSE(w.genai_provider || w.genai_model);
    close_window();
  }
}

// A damaged file gives the defaults and one warning line, never a failed start.
TEST_F(Settings, DamagedFilesGiveDefaultsAndOneWarning) {
  struct Case {
    std::string content;
    bool warns;
  };
  const Case cases[] = {
      {"", true},
      {"{\"theme\": \"darkly\",", true},
      {"not json at all", true},
      {"[1, 2]", true},
      {"\"flatly\"", true},
      {"12", true},
      {"{\"theme\": \"dark\xff\"}", true},  // not UTF-8
      {"null", false},
      {"{\"font-size\": {\"x\": 1}, \"verbose-llm-logs\": [], \"genai-selection\": 5, \"unknown\": true}", false},
  };
  for (const Case& c : cases) {
    write_settings(c.content);
    ::testing::internal::CaptureStdout();
    workbench::VIVARA& w = open_window();
    std::string printed = ::testing::internal::GetCapturedStdout();
    if (c.warns) {
      EXPECT_THAT(printed, StartsWith("Warning: failed to load settings: ")) << c.content;
      EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    } else {
      EXPECT_EQ(printed, "") << c.content;
    }
    EXPECT_EQ(w.current_font_size, 12);
    EXPECT_EQ(w.theme_var.get(), "flatly");
    EXPECT_FALSE(w.verbose_llm_var.get());
    EXPECT_EQ(w.genai_selection_var.get(), "");
    close_window();
  }
}

TEST_F(Settings, AreWrittenWholeInTheirFixedLayout) {
  workbench::VIVARA& w = open_window();
  w._save_settings();
  EXPECT_EQ(read_settings(), R"({
    "theme": "flatly",
    "font-size": 12,
    "verbose-llm-logs": false,
    "genai-selection": "",
    "genai-method": "zolmo_generative"
})");
  // Every character outside ASCII is escaped; a model name holding "|" survives.
  w.genai_provider = "ollama";
  w.genai_model = "caf\u00e9|\U0001F600";
  w.verbose_llm_var.set(true);
  w.genai_method_var.set("zolmo_reflexion");
  w._save_settings();
  EXPECT_THAT(read_settings().value(), HasSubstr(R"("genai-selection": "ollama|caf\u00e9|\ud83d\ude00",)"));
  EXPECT_THAT(read_settings().value(), HasSubstr(R"("verbose-llm-logs": true,)"));
  close_window();
  workbench::VIVARA& again = open_window();
  EXPECT_EQ(again._desired_genai_model, "caf\u00e9|\U0001F600");
  EXPECT_EQ(again.genai_method_var.get(), "zolmo_reflexion");
  EXPECT_TRUE(again.verbose_llm_var.get());
}

// Settings are replaced through a new file renamed over the old one, so a failed write
// can never leave half a file.
TEST_F(Settings, ReplaceTheFileInsteadOfRewritingItInPlace) {
  write_settings("{}");
  struct stat before {};
  ASSERT_EQ(::stat(settings_path().c_str(), &before), 0);
  workbench::VIVARA& w = open_window();
  w._save_settings();
  struct stat after {};
  ASSERT_EQ(::stat(settings_path().c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_THAT(read_settings().value(), HasSubstr("\"font-size\": 12"));
}

TEST_F(Settings, AFailedWriteWarnsAndTheWindowGoesOn) {
  workbench::VIVARA& w = open_window();
  std::filesystem::remove_all(settings_path().parent_path());
  ::testing::internal::CaptureStdout();
  w._change_font_size(14);
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(printed, StartsWith("Warning: failed to save settings: "));
  EXPECT_EQ(w.current_font_size, 14);
}

TEST_F(Settings, LiveInTheWorkingFolderWhenTheConfigFolderCannotBeMade) {
  std::ofstream(folder / "config" / "telvra") << "a file where the folder should be";
  workbench::VIVARA& w = open_window();
  EXPECT_EQ(w._config_path, (folder / "work" / "settings.json").string());
  w._save_settings();
  EXPECT_TRUE(std::filesystem::exists(folder / "work" / "settings.json"));
}

// A stored dark theme is restored during construction, which writes the file: the model
// selection waiting for discovery must be written back, not erased.
TEST_F(Settings, TheStoredSelectionSurvivesWritesBeforeDiscovery) {
  write_settings(R"({"theme": "darkly", "genai-selection": "openai|gpt-4o", "genai-method": "zolmo_zavo"})");
  workbench::VIVARA& w = open_window();
  EXPECT_EQ(w.theme_var.get(), "darkly");
  EXPECT_THAT(read_settings().value(), HasSubstr(R"("genai-selection": "openai|gpt-4o")"));
  EXPECT_THAT(read_settings().value(), HasSubstr(R"("theme": "darkly")"));
  w._on_close();
  EXPECT_THAT(read_settings().value(), HasSubstr(R"("genai-selection": "openai|gpt-4o")"));

  // The older object form is written back in the text form.
  write_settings(R"({"genai-selection": {"provider": "google", "model": "gemini"}})");
  open_window()._save_settings();
  EXPECT_THAT(read_settings().value(), HasSubstr(R"("genai-selection": "google|gemini")"));
}

TEST_F(Settings, AreWrittenWhenTheWindowCloses) {
  workbench::VIVARA& w = open_window();
  w.theme_var.set("darkly");
  w.current_font_size = 16;
  // The close request of the window manager.
  call({"eval", call({"wm", "protocol", ".", "WM_DELETE_WINDOW"})});
  EXPECT_TRUE(w._shutting_down);
  w.mainloop();  // returns at once: the window is gone and the loop was asked to quit
  EXPECT_THAT(read_settings().value(), HasSubstr(R"("theme": "darkly")"));
  EXPECT_THAT(read_settings().value(), HasSubstr(R"("font-size": 16)"));
}

}  // namespace
}  // namespace zolmo::testing
