// Members of the window whose subsystems have not landed yet. A command tells the user in
// the status bar; a hook of the window's life does nothing. When a subsystem lands, its
// lines go from here to its own source unit.
#include "workbench/vivara.h"

namespace zolmo::workbench {

void VIVARA::report_not_built(const std::string& command_label) {
  status_var->set(command_label + " is not built yet.");
}

// Generative operations.
void VIVARA::_genai_solve_and_explain() { report_not_built("Solve & Explain"); }
void VIVARA::_run_genai_generate(const _PromptInput&) { report_not_built("Generate Model & Data"); }
void VIVARA::_run_genai_feedback(const _PromptInput&) { report_not_built("Ask"); }
void VIVARA::_show_pending_genai_diff_preview() { report_not_built("Review"); }
void VIVARA::_apply_pending_genai_revisions() { report_not_built("Apply"); }

}  // namespace zolmo::workbench
