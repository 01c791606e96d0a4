// The composer of the generative panel: the road from the prompt and its attached images
// to a generate or ask run, the session output an ask can carry, the attachment list and
// its context menu, and emptying the composer once a run has delivered.
#include <algorithm>

#include "host/text.h"
#include "workbench/vivara.h"

namespace zolmo::workbench {

namespace {

const VIVARA::FileTypes kImageFileTypes = {
    {"Image files", "*.png *.jpg *.jpeg *.webp *.bmp *.gif *.tif *.tiff"},
    {"All files", "*.*"},
};

// The last component of a path, as the attachment list shows it.
std::string file_name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

_PromptInput make_prompt_input(const std::string& text, const std::vector<std::string>& image_paths) {
  if (image_paths.empty()) return _PromptInput(text);
  host::Value images = host::Value::list();
  for (const std::string& path : image_paths) images.list_items().push_back(host::Value::dict({{"path", path}}));
  return host::Value::dict({{"text", text}, {"images", images}});
}

VIVARA::PointerEvent VIVARA::PointerEvent::from_fields(const std::vector<std::string>& fields) {
  return PointerEvent{std::stoi(fields.at(0)), std::stoi(fields.at(1)), std::stoi(fields.at(2)),
                      std::stoi(fields.at(3))};
}

// The model is checked before the composer is read, so an empty prompt without a model
// also gets the warning.
void VIVARA::_submit_genai_request() {
  if (!genai_model_chosen_or_warn()) return;
  std::optional<_PromptInput> prompt_input = _collect_genai_prompt_input();
  if (!prompt_input) {
    status_var->set("GenAI: enter a prompt or attach an image");
    return;
  }
  if (genai_panel_mode_var.get() == "ask") {
    _run_genai_feedback(*prompt_input);
  } else {
    _run_genai_generate(*prompt_input);
  }
}

// Stops the key there, so that the text widget's own Return binding adds no line break.
tk::Reply VIVARA::_submit_genai_from_event() {
  _submit_genai_request();
  return tk::Reply::breaks();
}

// A new value on every call: editing the composer while a run works changes nothing of it.
// The session output alone is no prompt: emptiness is decided before it is attached.
std::optional<_PromptInput> VIVARA::_collect_genai_prompt_input() {
  if (!genai_prompt_text.text.present()) return std::nullopt;
  std::string text = prompt_text_of(genai_prompt_text.text);
  if (_genai_attachment_paths.empty() && text.empty()) return std::nullopt;
  _PromptInput prompt_input = make_prompt_input(text, _genai_attachment_paths);
  if (genai_panel_mode_var.get() == "ask" && genai_attach_output_var.get()) {
    prompt_input = _append_output_to_prompt_input(prompt_input, _get_selected_output_session_text());
  }
  return prompt_input;
}

_PromptInput VIVARA::_append_output_to_prompt_input(const _PromptInput& prompt_input,
                                                     const std::string& session_output) {
  std::string_view output = host::rstrip(session_output);
  if (output.empty()) return prompt_input;
  std::string block = "<session_output>\n" + std::string(output) + "\n</session_output>";
  auto joined = [&block](std::string_view text) {
    std::string_view trimmed = host::rstrip(text);
    return trimmed.empty() ? block : std::string(trimmed) + "\n\n" + block;
  };
  if (!prompt_input.is_dict()) return _PromptInput(joined(prompt_input.as_str()));
  host::Value record = prompt_input.as_dict().copy();
  const host::Value* text = record.find("text");
  record.as_dict().set("text", joined(text && text->is_str() ? std::string_view(text->as_str()) : ""));
  return record;
}

void VIVARA::_clear_genai_composer() {
  if (genai_prompt_text.text.present()) tk->call({genai_prompt_text.text, "delete", "1.0", "end"});
  _genai_attachment_paths.clear();
  _refresh_genai_attachment_list();
}

std::string VIVARA::prompt_text_of(const tk::Widget& text) {
  return std::string(host::rstrip(tk->call({text, "get", "1.0", "end"})));
}

// Paths are kept as the dialog gives them: equal texts once, no other normalising.
bool VIVARA::attach_chosen_images(std::vector<std::string>& paths) {
  std::vector<std::string> chosen;
  try {
    chosen = askopenfilenames("Attach images", kImageFileTypes);
  } catch (const std::exception&) {
    // A dialog that fails counts as cancelled.
  }
  if (chosen.empty()) return false;
  for (const std::string& path : chosen) {
    if (!path.empty() && std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
  }
  return true;
}

void VIVARA::_genai_add_images() {
  if (attach_chosen_images(_genai_attachment_paths)) _refresh_genai_attachment_list();
}

void VIVARA::_genai_remove_selected_image() {
  if (!genai_attachment_listbox.present()) return;
  std::vector<std::string> selected = tk->call_list({genai_attachment_listbox, "curselection"});
  if (selected.empty()) return;
  long index = std::stol(selected.front());
  if (index >= 0 && index < static_cast<long>(_genai_attachment_paths.size())) {
    _genai_attachment_paths.erase(_genai_attachment_paths.begin() + index);
  }
  _refresh_genai_attachment_list();
}

void VIVARA::_genai_clear_images() {
  _genai_attachment_paths.clear();
  _refresh_genai_attachment_list();
}

// Row i shows entry i, so that a row index is an index into the list.
void VIVARA::_refresh_genai_attachment_list() {
  if (genai_attachment_listbox.present()) {
    tk->call({genai_attachment_listbox, "delete", 0, "end"});
    for (const std::string& path : _genai_attachment_paths) {
      tk->call({genai_attachment_listbox, "insert", "end", file_name_of(path)});
    }
  }
  _refresh_genai_panel_state();
}

// "Remove selected" is offered only for a click inside a row, which then is the only
// selected row and the one the entry removes.
void VIVARA::_on_genai_attachment_right_click(const PointerEvent& event) {
  if (!genai_attachment_listbox.present()) return;
  const tk::Widget& list = genai_attachment_listbox;
  popup_context_menu(genai_attachment_menu, event, [&] {
    int size = std::stoi(tk->call({list, "size"}));
    tk->call({list, "selection", "clear", 0, "end"});
    bool on_row = false;
    if (size > 0) {
      int index = std::stoi(tk->call({list, "nearest", event.y}));
      std::vector<std::string> box = tk->call_list({list, "bbox", index});
      if (box.size() == 4) {
        int x1 = std::stoi(box[0]), y1 = std::stoi(box[1]), width = std::stoi(box[2]), height = std::stoi(box[3]);
        on_row = y1 <= event.y && event.y <= y1 + height && x1 <= event.x && event.x <= x1 + width;
      }
      if (on_row) {
        tk->call({list, "selection", "set", index});
        tk->call({list, "activate", index});
      }
    }
    tk->call({genai_attachment_menu, "entryconfigure", "Remove selected", "-state", on_row ? "normal" : "disabled"});
    tk->call({genai_attachment_menu, "entryconfigure", "Clear all", "-state",
              _genai_attachment_paths.empty() ? "disabled" : "normal"});
  });
}

void VIVARA::popup_context_menu(const tk::Widget& menu, const PointerEvent& event,
                                const std::function<void()>& prepare) {
  auto release_grab = [&] {
    try {
      tk->call({"grab", "release", menu});
    } catch (const std::exception&) {
      // No grab to release.
    }
  };
  try {
    prepare();
    tk->call({"tk_popup", menu, event.x_root, event.y_root});
  } catch (...) {
    release_grab();
    throw;
  }
  release_grab();
}

}  // namespace zolmo::workbench
