// Revisions proposed by an Ask run: the pending bar of the generative panel and the review
// window.
#include "workbench/vivara.h"

namespace zolmo::workbench {

void VIVARA::_clear_pending_genai_revisions() {
  _genai_pending_revisions.reset();
  genai_pending_var.set("");
  if (genai_pending_frame.present()) tk->call({"grid", "remove", genai_pending_frame});
  _close_pending_genai_diff_preview();
}

// Forgets the review window before destroying it, so that nothing reaches it while it goes.
void VIVARA::_close_pending_genai_diff_preview() {
  tk::Widget window = _genai_diff_preview_window;
  _genai_diff_preview_window = tk::Widget{};
  _genai_diff_preview_notebook = tk::Widget{};
  _genai_diff_preview_texts.clear();
  if (!window.present()) return;
  try {
    if (tk->call({"winfo", "exists", window}) == "1") tk->call({"destroy", window});
  } catch (const std::exception&) {
    // A window that is already going needs nothing more.
  }
}

}  // namespace zolmo::workbench
