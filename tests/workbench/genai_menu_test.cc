// The GenAI menu: model discovery against a fake provider (models found, listings that
// fail, a provider that hangs), the menu built from what was found, the method and model
// choices and their settings, and the choice coming back after a restart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/json.h"
#include "host/text.h"
#include "window_fixture.h"

namespace zolmo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What one provider's listing answers: its model names, or an error status.
host::Value lists(std::vector<std::string> names) {
  host::Value models = host::Value::list();
  for (const std::string& name : names) models.list_items().push_back(name);
  return host::Value::dict({{"models", models}});
}
host::Value fails() { return host::Value::dict({{"status", 500}, {"body", host::Value::dict({{"error", "down"}})}}); }

class GenaiMenu : public WindowTest {
 protected:
  // Points the three providers at a fake whose listings answer as given, for the windows
  // opened from now on.
  void providers_answer(const host::Value& openai, const host::Value& gemini, const host::Value& ollama) {
    environment_.reset();
    fake_.reset();
    fake_.emplace(host::Value::dict({{"openai", host::Value::dict({{"models", openai}})},
                                     {"gemini", host::Value::dict({{"models", gemini}})},
                                     {"ollama", host::Value::dict({{"models", ollama}})}}));
    environment_.emplace(fake_->environment());
  }

  // A window whose model discovery has delivered.
  workbench::VIVARA& open_discovered(bool debug = false) {
    workbench::VIVARA& w = open_window(debug);
    finish_model_discovery();
    return w;
  }

  std::string submenu(const std::string& label) {
    return call({window->genai_menu, "entrycget", label, "-menu"});
  }
  std::string menubar_state() { return call({window->menubar, "entrycget", "GenAI", "-state"}); }
  std::string selection() {
    workbench::VIVARA& w = *window;
    return w.genai_provider.value_or("-") + "|" + w.genai_model.value_or("-") + " remembered " +
           w._desired_genai_provider.value_or("-") + "|" + w._desired_genai_model.value_or("-");
  }
  std::string stored_selection() {
    host::Value settings = host::json_loads(read_settings().value_or("{}"));
    return host::str(settings.get("genai-selection"));
  }

  std::optional<FakeProvider> fake_;
  std::optional<ScopedEnvironment> environment_;
};

TEST_F(GenaiMenu, ListsEachProviderThatOffersModelsThenTheMethodsAndCommands) {
  providers_answer(lists({"gpt-b", "gpt-a", "GPT-C", "llama3-8b"}), fails(), lists({"qwen:70b", "qwen:8b"}));
  workbench::VIVARA& w = open_discovered();
  EXPECT_THAT(menu_entries(w.genai_menu.path),
              ElementsAre("cascade OpenAI", "cascade Ollama", "separator", "cascade Method",
                          "checkbutton Show GenAI Panel", "separator", "command Solve & Explain [Ctrl+E]"));
  EXPECT_EQ(menubar_state(), "normal");
  // Sorted by character code: upper case first, digits one by one.
  EXPECT_THAT(menu_entries(submenu("OpenAI")), ElementsAre("radiobutton GPT-C", "radiobutton gpt-a",
                                                           "radiobutton gpt-b", "radiobutton llama3-8b"));
  EXPECT_THAT(menu_entries(submenu("Ollama")), ElementsAre("radiobutton qwen:70b", "radiobutton qwen:8b"));
  EXPECT_EQ(call({submenu("Ollama"), "entrycget", 1, "-value"}), "ollama|qwen:8b");
  EXPECT_EQ(call({submenu("OpenAI"), "cget", "-tearoff"}), "0");
  EXPECT_THAT(menu_entries(submenu("Method")),
              ElementsAre("radiobutton Vortiq", "radiobutton Standard", "radiobutton Chain of Thought",
                          "radiobutton Tree of Thoughts", "radiobutton ZAVO", "radiobutton Chain of Experts",
                          "radiobutton Reflexion"));
  EXPECT_EQ(w._genai_provider_models,
            (workbench::ProviderModels{{"openai", {"GPT-C", "gpt-a", "gpt-b", "llama3-8b"}},
                                       {"google", {}},
                                       {"ollama", {"qwen:70b", "qwen:8b"}}}));
  // Nothing was remembered: the first model of the first provider becomes the choice.
  EXPECT_EQ(selection(), "openai|GPT-C remembered openai|GPT-C");
  EXPECT_EQ(w.genai_selection_var.get(), "openai|GPT-C");
  EXPECT_EQ(stored_selection(), "openai|GPT-C");
  EXPECT_EQ(w.status_genai_var->get(), "GenAI: openai \u2022 GPT-C \u2022 Vortiq");

  // Debug windows also offer the verbose logs, which are saved when switched.
  open_discovered(true);
  EXPECT_THAT(menu_entries(window->genai_menu.path),
              ElementsAre("cascade OpenAI", "cascade Ollama", "separator", "cascade Method",
                          "checkbutton Show GenAI Panel", "separator", "command Solve & Explain [Ctrl+E]", "separator",
                          "checkbutton Verbose LLM progress logs"));
  EXPECT_FALSE(window->verbose_llm_var.get());  // as the first window stored it
  call({window->genai_menu, "invoke", "Verbose LLM progress logs"});
  EXPECT_THAT(read_settings().value(), HasSubstr(R"("verbose-llm-logs": true)"));
}

// Offline, without keys, or with providers that list nothing: the menu says so, nothing is
// chosen, and the remembered choice survives for the next start.
TEST_F(GenaiMenu, SaysSoWhenNoProviderOffersAModel) {
  write_settings(R"({"genai-selection": "ollama|llama3"})");
  struct Case {
    const char* what;
    host::Value openai, gemini, ollama;
  };
  const Case cases[] = {
      {"every listing fails", fails(), fails(), fails()},
      {"every list is empty", lists({}), lists({}), lists({})},
  };
  for (const Case& c : cases) {
    providers_answer(c.openai, c.gemini, c.ollama);
    workbench::VIVARA& w = open_discovered();
    EXPECT_THAT(menu_entries(w.genai_menu.path), ElementsAre("command No models available")) << c.what;
    EXPECT_EQ(call({w.genai_menu, "entrycget", 0, "-state"}), "disabled");
    EXPECT_EQ(menubar_state(), "disabled") << c.what;
    EXPECT_EQ(selection(), "-|- remembered ollama|llama3") << c.what;
    EXPECT_EQ(w.genai_selection_var.get(), "ollama|llama3");
    w._on_close();
    EXPECT_EQ(stored_selection(), "ollama|llama3") << c.what;
  }
  // The test's own default: no provider reachable at all.
  environment_.reset();
  workbench::VIVARA& w = open_discovered();
  EXPECT_THAT(menu_entries(w.genai_menu.path), ElementsAre("command No models available"));
}

// While the providers are being asked, the menu shows that it is loading and the window
// answers its user.
TEST_F(GenaiMenu, DiscoveryRunsBesideAUsableWindow) {
  host::Value hangs = host::Value::dict({{"models", host::Value::list({"gpt-a"})}, {"delay", 600}});
  providers_answer(hangs, lists({}), lists({}));
  workbench::VIVARA& w = open_window();
  settle();
  EXPECT_TRUE(w._genai_loading);
  EXPECT_THAT(menu_entries(w.genai_menu.path), ElementsAre("command Loading models..."));
  EXPECT_EQ(menubar_state(), "normal");
  // A second start while the first runs changes nothing.
  w._build_genai_model_menus_async();
  EXPECT_THAT(menu_entries(w.genai_menu.path), ElementsAre("command Loading models..."));
  press(w.model_text.text, "<Control-i>");
  EXPECT_EQ(w.genai_panel_mode_var.get(), "ask");
  call({w.genai_prompt_text.text, "insert", "end", "typed while loading"});
  EXPECT_EQ(call({w.genai_prompt_text.text, "get", "1.0", "end-1c"}), "typed while loading");

  environment_.reset();
  fake_.reset();  // the hanging listing fails at once
  finish_model_discovery();
  EXPECT_THAT(menu_entries(w.genai_menu.path), ElementsAre("command No models available"));
}

// A completion that arrives once the window has begun to close changes nothing.
TEST_F(GenaiMenu, IsNotRebuiltWhileTheWindowCloses) {
  providers_answer(lists({"gpt-a"}), lists({}), lists({}));
  workbench::VIVARA& w = open_window();
  w._shutting_down = true;
  finish_model_discovery();
  EXPECT_THAT(menu_entries(w.genai_menu.path), ElementsAre("command Loading models..."));
  EXPECT_EQ(selection(), "-|- remembered -|-");
  w._on_select_genai_model("openai", "gpt-a");
  w._on_select_genai_method("zolmo_zavo");
  EXPECT_EQ(selection(), "-|- remembered -|-");
  EXPECT_EQ(w.genai_method_var.get(), "zolmo_generative");
  EXPECT_FALSE(read_settings());
}

TEST_F(GenaiMenu, ChoicesTakeEffectAndAreSavedAtOnce) {
  providers_answer(lists({"gpt-a", "gpt-b"}), lists({"gemini-pro"}), lists({}));
  workbench::VIVARA& w = open_discovered();
  call({submenu("Gemini"), "invoke", "gemini-pro"});
  EXPECT_EQ(selection(), "google|gemini-pro remembered google|gemini-pro");
  EXPECT_EQ(w.genai_selection_var.get(), "google|gemini-pro");
  EXPECT_EQ(stored_selection(), "google|gemini-pro");
  EXPECT_EQ(call({submenu("Gemini"), "entrycget", 0, "-value"}), w.genai_selection_var.get());

  call({submenu("Method"), "invoke", "Chain of Experts"});
  EXPECT_EQ(w.genai_method_var.get(), "zolmo_chain_of_experts");
  EXPECT_THAT(read_settings().value(), HasSubstr(R"("genai-method": "zolmo_chain_of_experts")"));
  EXPECT_EQ(w.status_genai_var->get(), "GenAI: google \u2022 gemini-pro \u2022 Chain of Experts");

  // Choosing the current method again writes the file again.
  std::filesystem::remove(settings_path());
  call({submenu("Method"), "invoke", "Chain of Experts"});
  EXPECT_THAT(read_settings().value(), HasSubstr(R"("genai-method": "zolmo_chain_of_experts")"));

  // The handlers take any strings: an empty model name is current but counts as no choice.
  w._on_select_genai_model("openai", "");
  EXPECT_EQ(w.genai_selection_var.get(), "openai|");
  EXPECT_EQ(stored_selection(), "");
  EXPECT_EQ(w.status_genai_var->get(), "GenAI: none");

  // Each command keeps its own pair however many are made.
  std::function<void()> first = w._make_select_model_cmd("ollama", "a|b");
  std::function<void()> second = w._make_select_model_cmd("openai", "gpt-b");
  first();
  EXPECT_EQ(selection(), "ollama|a|b remembered ollama|a|b");
  second();
  EXPECT_EQ(selection(), "openai|gpt-b remembered openai|gpt-b");

  call({window->genai_menu, "invoke", "Show GenAI Panel"});
  EXPECT_FALSE(w._genai_panel_visible);
  call({window->genai_menu, "invoke", "Show GenAI Panel"});
  EXPECT_TRUE(w._genai_panel_visible);
  call({window->genai_menu, "invoke", "Solve & Explain"});
  EXPECT_EQ(status(), "Solving model...");
  w.stop_model();
}

// The choice comes back after a restart, also a model name holding "|"; a remembered model
// whose provider lists nothing that day waits for the next start, while the window works
// with the first model on offer.
TEST_F(GenaiMenu, TheChoiceIsRememberedAcrossRestarts) {
  providers_answer(lists({"gpt-a"}), lists({}), lists({"tiny|q4", "llama3"}));
  open_discovered();
  call({submenu("Ollama"), "invoke", "tiny|q4"});
  close_window();
  EXPECT_EQ(stored_selection(), "ollama|tiny|q4");

  workbench::VIVARA& again = open_discovered();
  EXPECT_EQ(selection(), "ollama|tiny|q4 remembered ollama|tiny|q4");
  EXPECT_EQ(again.genai_selection_var.get(), "ollama|tiny|q4");

  providers_answer(lists({"gpt-a"}), lists({}), fails());  // Ollama is not running
  open_discovered();
  EXPECT_EQ(selection(), "openai|gpt-a remembered ollama|tiny|q4");
  EXPECT_EQ(window->genai_selection_var.get(), "openai|gpt-a");
  close_window();
  EXPECT_EQ(stored_selection(), "ollama|tiny|q4");

  providers_answer(lists({"gpt-a"}), lists({}), lists({"llama3", "tiny|q4"}));
  open_discovered();
  EXPECT_EQ(selection(), "ollama|tiny|q4 remembered ollama|tiny|q4");

  // A provider that lists models, but no longer the remembered one: the first model on
  // offer replaces it.
  providers_answer(lists({}), lists({}), lists({"llama3"}));
  open_discovered();
  EXPECT_EQ(selection(), "ollama|llama3 remembered ollama|llama3");
  EXPECT_EQ(stored_selection(), "ollama|llama3");
}

// Later rebuilds reuse the stored map: the Interrupt entry stands in for Solve & Explain
// while an operation runs, and a current choice that is no longer listed stays.
TEST_F(GenaiMenu, RebuildsFollowTheRunningOperation) {
  providers_answer(lists({"gpt-a"}), lists({}), lists({}));
  workbench::VIVARA& w = open_discovered();
  auto operation = std::make_shared<workbench::_ForegroundOperation>();
  operation->kind = "solve";
  operation->label = "Solve Model";
  w._active_operation = operation;
  w._populate_genai_model_menus(w._genai_provider_models);
  EXPECT_EQ(menu_entries(w.genai_menu.path).back(), "command Interrupt Solve Model");
  call({w.genai_menu, "invoke", "Interrupt Solve Model"});  // a solve with no child left: cancelled
  EXPECT_EQ(status(), "Solve Model interrupted.");
  EXPECT_TRUE(operation->cancel_requested);
  EXPECT_EQ(w._active_operation, nullptr);

  w._active_operation = operation;
  w._populate_genai_model_menus({{"openai", {}}, {"google", {}}, {"ollama", {}}});
  EXPECT_THAT(menu_entries(w.genai_menu.path), ElementsAre("command Interrupt Solve Model"));
  EXPECT_EQ(menubar_state(), "normal");
  EXPECT_EQ(selection(), "openai|gpt-a remembered openai|gpt-a");

  w._active_operation = nullptr;
  w._populate_genai_model_menus({{"openai", {"gpt-z"}}});
  EXPECT_EQ(menu_entries(w.genai_menu.path).back(), "command Solve & Explain [Ctrl+E]");
  EXPECT_EQ(selection(), "openai|gpt-a remembered openai|gpt-a");
  EXPECT_EQ(call({submenu("OpenAI"), "entrycget", 0, "-value"}), "openai|gpt-z");

  // Models only under a key the menu does not know: the full menu, no submenu, no choice.
  w.genai_provider.reset();
  w._populate_genai_model_menus({{"mistral", {"m-1"}}});
  EXPECT_EQ(menu_entries(w.genai_menu.path).front(), "separator");
  EXPECT_FALSE(w.genai_provider);

  // Rebuilt submenus replace the earlier ones instead of piling up.
  EXPECT_EQ(call({"winfo", "children", w.genai_menu}), submenu("Method"));
}

TEST_F(GenaiMenu, MethodLabelsFallBackToTheDefault) {
  workbench::VIVARA& w = open_window();
  const std::pair<const char*, const char*> cases[] = {
      {"zolmo_standard", "Standard"}, {"zolmo_reflexion", "Reflexion"}, {"", "Vortiq"}, {"Zolmo_standard", "Vortiq"}};
  for (auto [key, label] : cases) EXPECT_EQ(w._label_for_method(key), label) << key;
}

}  // namespace
}  // namespace zolmo::testing
