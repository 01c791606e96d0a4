// Costs of the workbench editors' passes on a large model, run by hand on a display:
//   xvfb-run -a build/editors_bench [LINES]
// Builds the workbench window, fills the model editor with a generated model of LINES lines
// (default 5,000; comments with accented and CJK letters), and reports the median of several
// runs of each step: a keystroke (the caret and syntax status plus re-arming the passes),
// the checking pass (tags removed, text read, lexed, parsed, coloured), the lexer and parser
// alone, the data editor's quick pass on a data text as long, and a Replace All (the text
// alone, and the dialog's edit of the editor).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "frontend/lexer.h"
#include "frontend/model_parser.h"
#include "workbench/text_search.h"
#include "workbench/vivara.h"

namespace {

using zolmo::workbench::VIVARA;

std::string generated_model(int lines) {
  int blocks = std::max(1, (lines - 4) / 9);
  std::string decls, objective = "minimize\n", constraints = "subject to {\n";
  for (int i = 0; i < blocks; ++i) {
    std::string n = std::to_string(i);
    decls += "// Block " + n + ": capacit\u00e9 du d\u00e9p\u00f4t " + n + " (\u6771\u4eac)\n";
    decls += "range R" + n + " = 1..4;\n";
    decls += "float cost" + n + "[R" + n + "] = [1.5, 2.25, 3, 4.75];\n";
    decls += "dvar float+ x" + n + "[R" + n + "];\n";
    objective += std::string(i == 0 ? "  " : "  + ") + "sum(j in R" + n + ") cost" + n + "[j] * x" + n + "[j]\n";
    constraints += "  forall(j in R" + n + ")\n    cap" + n + ": x" + n + "[j] <= 10 + j;\n";
    constraints += "  lim" + n + ": sum(j in R" + n + ") x" + n + "[j] >= 2;\n";
    constraints += "  -x" + n + "[1] + 2 * x" + n + "[2] - x" + n + "[3] <= 5;\n";
  }
  return decls + objective + "  ;\n" + constraints + "}\n";
}

std::string generated_data(int lines) {
  std::string data;
  for (int i = 0; i < lines; ++i) {
    data += "cost" + std::to_string(i) + " = [1.5, 2.25, 3, 4.75]; // true\n";
  }
  return data;
}

double median_ms(int runs, const std::function<void()>& step) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    step();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int lines = argc > 1 ? std::atoi(argv[1]) : 5000;
  std::filesystem::path config = std::filesystem::temp_directory_path() / "zolmo-editors-bench";
  std::filesystem::create_directories(config);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  VIVARA w;
  w.tk->update();
  std::string model = generated_model(lines);
  std::string data = generated_data(lines);
  w.tk->call({w.model_text.text, "insert", "1.0", model});
  w.tk->call({w.data_text.text, "insert", "1.0", data});
  w.highlight(w.model_text);
  std::printf("model: %s lines, %zu bytes; syntax: %s\n", w.tk->call({w.model_text.text, "index", "end-1c"}).c_str(),
              model.size(), w._last_syntax_error.value_or("OK").c_str());

  const int runs = 9;
  std::vector<zolmo::frontend::Token> tokens = zolmo::frontend::OPLLexer().tokenize(model);
  std::printf("tokens: %zu\n", tokens.size());
  std::printf("%-44s %8.3f ms\n", "keystroke (status and re-arming the passes)", median_ms(runs * 10, [&] {
                w.tk->call({w.model_text.text, "mark", "set", "insert", "2500.5"});
                w._on_text_change(w.model_text, false);
              }));
  std::printf("%-44s %8.1f ms\n", "lexer", median_ms(runs, [&] { zolmo::frontend::OPLLexer().tokenize(model); }));
  std::printf("%-44s %8.1f ms\n", "parser",
              median_ms(runs, [&] { zolmo::frontend::OPLParser().parse(tokens); }));
  std::printf("%-44s %8.1f ms\n", "model checking pass (all of it)", median_ms(runs, [&] { w.highlight(w.model_text); }));
  std::printf("%-44s %8.1f ms\n", "model checking pass, then its idle slices", median_ms(runs, [&] {
                w.highlight(w.model_text);
                w.tk->update_idletasks();
              }));
  std::printf("%-44s %8.1f ms\n", "numbers found in the data",
              median_ms(runs, [&] { zolmo::workbench::find_all(*w.tk, {R"(\d+(?:\.\d+)?)", true, true}, data); }));
  std::printf("%-44s %8.1f ms\n", "data quick pass",
              median_ms(runs, [&] { w.highlight(w.data_text, true, false); }));
  std::printf("%-44s %8.1f ms\n", "data checking pass", median_ms(runs, [&] { w.highlight(w.data_text, true); }));
  std::printf("%-44s %8.1f ms\n", "find all of \\bx\\d+\\b in the model", median_ms(runs, [&] {
                zolmo::workbench::find_all(*w.tk, {R"(\bx\d+\b)", true, false}, model);
              }));
  std::printf("%-44s %8.1f ms\n", "replace all of cost by price in the model", median_ms(runs, [&] {
                zolmo::workbench::substitute(*w.tk, {"cost", false, true}, model, "price", true);
              }));
  // The dialog's Replace All edits the model editor match by match; undo takes it back
  // between runs.
  w._open_find_replace_dialog();
  std::string dialog;
  for (const std::string& child : w.tk->call_list({"winfo", "children", "."})) {
    if (child.find("findreplace") != std::string::npos) dialog = child;
  }
  std::vector<std::string> entries;
  std::string replace_all;
  for (const std::string& child : w.tk->call_list({"winfo", "children", dialog})) {
    std::string kind = w.tk->call({"winfo", "class", child});
    if (kind == "TEntry") entries.push_back(child);
    if (kind != "TFrame") continue;
    for (const std::string& button : w.tk->call_list({"winfo", "children", child})) {
      if (w.tk->call({button, "cget", "-text"}) == "Replace All") replace_all = button;
    }
  }
  w.tk->call({entries.at(0), "insert", 0, "cost"});
  w.tk->call({entries.at(1), "insert", 0, "price"});
  std::printf("%-44s %8.1f ms\n", "the same in the editor (Replace All, undone)", median_ms(runs, [&] {
                w.tk->call({replace_all, "invoke"});
                w._undo();
              }));
  w.tk->call({"destroy", dialog});
  std::filesystem::remove_all(config);
  return 0;
}
