// The GenAI menu of the menu bar: the models each provider offers, listed on a worker
// thread while the window is built, one submenu of models per provider, the Method
// submenu and the panel's other entries, and the handlers that make a choice the window's
// current selection and store it in the settings file.
#include <algorithm>
#include <system_error>
#include <thread>

#include "genai/providers.h"
#include "workbench/vivara.h"

namespace zolmo::workbench {

namespace {

struct Provider {
  const char* key;
  const char* label;
  std::vector<std::string> (*list_models)(const std::optional<std::string>& prefix);
};

// In the order discovery asks them, the menu shows them and a default model is taken.
constexpr Provider kProviders[] = {
    {"openai", "OpenAI", genai::list_openai_models},
    {"google", "Gemini", genai::list_gemini_models},
    {"ollama", "Ollama", genai::list_ollama_models},
};

// Runs on the discovery thread and touches nothing of the window. A provider that cannot
// be listed (offline, no key, an error answer) offers no models; why is not reported.
ProviderModels discover_models() {
  ProviderModels found;
  for (const Provider& provider : kProviders) {
    std::vector<std::string> models;
    try {
      models = provider.list_models(std::nullopt);
    } catch (...) {
      models.clear();
    }
    found.emplace_back(provider.key, std::move(models));
  }
  return found;
}

const std::vector<std::string>* models_of(const ProviderModels& provider_models, const std::string& provider_key) {
  for (const auto& [key, models] : provider_models) {
    if (key == provider_key) return &models;
  }
  return nullptr;
}

bool chosen(const std::optional<std::string>& provider, const std::optional<std::string>& model) {
  return !provider.value_or("").empty() && !model.value_or("").empty();
}

bool is_listed(const ProviderModels& provider_models, const std::optional<std::string>& provider,
               const std::optional<std::string>& model) {
  if (!chosen(provider, model)) return false;
  const std::vector<std::string>* models = models_of(provider_models, *provider);
  return models && std::find(models->begin(), models->end(), *model) != models->end();
}

}  // namespace

void VIVARA::_build_genai_model_menus_async() {
  if (_genai_loading) return;
  _genai_loading = true;
  try {
    tk->call({genai_menu, "delete", 0, "end"});
  } catch (const std::exception&) {
    // Whatever the menu held stays above the loading entry.
  }
  tk->call({genai_menu, "add", "command", "-label", "Loading models...", "-state", "disabled"});
  try {
    tk->call({menubar, "entryconfigure", "GenAI", "-state", "normal"});
  } catch (const std::exception&) {
    // The menu keeps its state.
  }
  auto on_done = [this](const ProviderModels& provider_models) {
    _genai_loading = false;
    _populate_genai_model_menus(provider_models);
  };
  try {
    // Not joined: a listing still running when the window closes is abandoned. The result
    // comes back through the mailbox, which drops it once the window is gone.
    std::thread([mailbox = tk->mailbox(), on_done] {
      try {
        ProviderModels found = discover_models();
        mailbox->post([on_done, found = std::move(found)] { on_done(found); });
      } catch (...) {
        // Nothing may leave the thread; the menu keeps its loading entry.
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread no provider can be asked: the menu says that no model is available.
    on_done(ProviderModels{});
  }
}

void VIVARA::_populate_genai_model_menus(const ProviderModels& provider_models) {
  if (_shutting_down) return;
  if (!genai_menu.present()) {
    genai_menu = tk::Widget{tk->child_path(menubar, "genai")};
    tk->call({"menu", genai_menu, "-tearoff", 0});
    tk->call({menubar, "add", "cascade", "-label", "GenAI", "-menu", genai_menu});
  }
  try {
    tk->call({genai_menu, "delete", 0, "end"});
    // The submenus of the last build go with their entries.
    for (const std::string& submenu : tk->call_list({"winfo", "children", genai_menu})) tk->call({"destroy", submenu});
  } catch (const std::exception&) {
    // The new entries follow whatever could not be removed.
  }
  _genai_provider_models = provider_models;
  bool any_models = std::any_of(provider_models.begin(), provider_models.end(),
                                [](const auto& provider) { return !provider.second.empty(); });
  std::shared_ptr<_ForegroundOperation> operation = _active_operation;
  _genai_provider_submenus.clear();
  auto set_menubar_state = [this](const char* state) {
    try {
      tk->call({menubar, "entryconfigure", "GenAI", "-state", state});
    } catch (const std::exception&) {
      // The menu keeps its state.
    }
  };
  std::string interrupt = genai_menu_command("action", "interrupt", [this] { return [this] { interrupt_active_operation(); }; });

  if (!any_models) {
    if (operation) {
      tk->call({genai_menu, "add", "command", "-label", "Interrupt " + operation->label, "-command", interrupt});
    } else {
      tk->call({genai_menu, "add", "command", "-label", "No models available", "-state", "disabled"});
    }
    set_menubar_state(operation ? "normal" : "disabled");
    return;
  }

  for (const Provider& provider : kProviders) {
    const std::vector<std::string>* models = models_of(provider_models, provider.key);
    if (!models || models->empty()) continue;
    tk::Widget submenu{tk->child_path(genai_menu, provider.key)};
    tk->call({"menu", submenu, "-tearoff", 0});
    _genai_provider_submenus[provider.key] = submenu;
    std::vector<std::string> sorted = *models;
    std::sort(sorted.begin(), sorted.end());
    for (const std::string& model : sorted) {
      std::string selection = std::string(provider.key) + "|" + model;
      std::string command = genai_menu_command("model", selection, [this, &provider, &model] {
        return _make_select_model_cmd(provider.key, model);
      });
      tk->call({submenu, "add", "radiobutton", "-label", model, "-variable", genai_selection_var, "-value", selection,
                "-command", command});
    }
    tk->call({genai_menu, "add", "cascade", "-label", provider.label, "-menu", submenu});
  }
  tk->call({genai_menu, "add", "separator"});

  tk::Widget method_menu{tk->child_path(genai_menu, "method")};
  tk->call({"menu", method_menu, "-tearoff", 0});
  for (const auto& method : _genai_methods) {
    const auto& key = method.second;
    std::string command =
        genai_menu_command("method", key, [this, &key] { return _make_select_genai_method_cmd(key); });
    tk->call({method_menu, "add", "radiobutton", "-label", method.first, "-variable", genai_method_var, "-value", key,
              "-command", command});
  }
  tk->call({genai_menu, "add", "cascade", "-label", "Method", "-menu", method_menu});
  tk->call({genai_menu, "add", "checkbutton", "-label", "Show GenAI Panel", "-variable", show_genai_panel_var,
            "-onvalue", 1, "-offvalue", 0, "-command",
            genai_menu_command("action", "panel", [this] { return [this] { _toggle_genai_panel_visibility(); }; })});
  tk->call({genai_menu, "add", "separator"});
  if (operation) {
    tk->call({genai_menu, "add", "command", "-label", "Interrupt " + operation->label, "-command", interrupt});
  } else {
    tk->call({genai_menu, "add", "command", "-label", "Solve & Explain", "-accelerator", _accel("E"), "-command",
              genai_menu_command("action", "explain", [this] { return [this] { _genai_solve_and_explain(); }; })});
  }
  if (debug) {
    tk->call({genai_menu, "add", "separator"});
    tk->call({genai_menu, "add", "checkbutton", "-label", "Verbose LLM progress logs", "-variable", verbose_llm_var,
              "-onvalue", 1, "-offvalue", 0, "-command",
              genai_menu_command("action", "verbose", [this] { return [this] { _save_settings(); }; })});
  }
  set_menubar_state("normal");
  settle_genai_model_selection(provider_models);
}

std::string VIVARA::genai_menu_command(const std::string& kind, const std::string& key,
                                       const std::function<std::function<void()>()>& make_action) {
  auto found = genai_menu_commands_.find({kind, key});
  if (found != genai_menu_commands_.end()) return found->second;
  std::string command = tk->command(make_action());
  genai_menu_commands_.emplace(std::make_pair(kind, key), command);
  return command;
}

// The current pair while the menu lists it; else the remembered pair once the menu lists
// it; else, with nothing current, the first model of the first provider that offers any.
void VIVARA::settle_genai_model_selection(const ProviderModels& provider_models) {
  try {
    if (is_listed(provider_models, genai_provider, genai_model)) {
      genai_selection_var.set(*genai_provider + "|" + *genai_model);
      return;
    }
    if (is_listed(provider_models, _desired_genai_provider, _desired_genai_model)) {
      std::string provider = *_desired_genai_provider;
      std::string model = *_desired_genai_model;
      genai_selection_var.set(provider + "|" + model);
      _on_select_genai_model(provider, model);
      return;
    }
  } catch (const std::exception&) {
    // The default below still applies.
  }
  if (chosen(genai_provider, genai_model)) return;
  for (const Provider& provider : kProviders) {
    const std::vector<std::string>* models = models_of(provider_models, provider.key);
    if (!models || models->empty()) continue;
    std::string model = models->front();
    genai_selection_var.set(std::string(provider.key) + "|" + model);
    // A remembered model whose provider offers nothing today (offline, not running, no
    // key) stays remembered: the default serves this window only.
    bool remembered_provider_silent = false;
    if (chosen(_desired_genai_provider, _desired_genai_model)) {
      const std::vector<std::string>* remembered = models_of(provider_models, *_desired_genai_provider);
      remembered_provider_silent = !remembered || remembered->empty();
    }
    use_genai_model(provider.key, model, !remembered_provider_silent);
    return;
  }
}

std::function<void()> VIVARA::_make_select_model_cmd(const std::string& provider_key, const std::string& model_name) {
  return [this, provider_key, model_name] { _on_select_genai_model(provider_key, model_name); };
}

std::function<void()> VIVARA::_make_select_genai_method_cmd(const std::string& key) {
  return [this, key] { _on_select_genai_method(key); };
}

void VIVARA::_on_select_genai_method(const std::string& method_key) {
  if (_shutting_down) return;
  try {
    genai_method_var.set(method_key);
  } catch (const std::exception&) {
    // The refresh and the save still run.
  }
  _refresh_genai_panel_state();
  _save_settings();
}

void VIVARA::_on_select_genai_model(const std::string& provider_key, const std::string& model_name) {
  use_genai_model(provider_key, model_name, true);
}

// Makes the pair current; a remembered pair is also the one the settings file keeps.
void VIVARA::use_genai_model(const std::string& provider_key, const std::string& model_name, bool remember) {
  if (_shutting_down) return;
  genai_provider = provider_key;
  genai_model = model_name;
  if (remember) {
    _desired_genai_provider = provider_key;
    _desired_genai_model = model_name;
  }
  try {
    genai_selection_var.set(provider_key + "|" + model_name);
  } catch (const std::exception&) {
    // The refresh and the save still run.
  }
  _refresh_genai_panel_state();
  if (remember) _save_settings();
}

std::string VIVARA::_label_for_method(const std::string& key) {
  for (const auto& [label, method_key] : _genai_methods) {
    if (method_key == key) return label;
  }
  return "Vortiq";
}

}  // namespace zolmo::workbench
