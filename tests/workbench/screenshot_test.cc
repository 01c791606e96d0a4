// Screenshots of the window in both themes, saved in the build tree (screenshots/) for
// people to look at; the test checks only that they were taken.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "window_fixture.h"

namespace zolmo::testing {
namespace {

std::string example(const char* name) {
  std::ifstream in(std::string(ZOLMO_SOURCE_DIR) + "/examples/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Screenshots : public WindowTest {
 protected:
  // Sample content in every pane, so that the picture shows text in each font and colour.
  void fill_panes(workbench::VIVARA& w) {
    call({w.model_text.text, "insert", "1.0", example("diet.mod")});
    call({w.data_text.text, "insert", "1.0", example("diet.dat")});
    call({w.output_text.text, "configure", "-state", "normal"});
    call({w.output_text.text, "insert", "end",
          "Solving model with SciPy (HiGHS)...\nStatus: optimal\nObjective value: 68.2\n"});
    call({w.output_text.text, "configure", "-state", "disabled"});
    call({w.request_listbox, "insert", "end", "10:42:07  Solve diet.mod", "10:44:19  Generate knapsack"});
    call({w.request_listbox, "selection", "set", 0});
    call({w.genai_prompt_text.text, "insert", "1.0", "Plan a cheap diet that meets the daily nutrient needs."});
    w.status_var->set("Solve finished.");
  }

  void save(const std::string& name) {
    std::filesystem::create_directories(ZOLMO_SCREENSHOT_DIR);
    std::string path = std::string(ZOLMO_SCREENSHOT_DIR) + "/" + name;
    std::filesystem::remove(path);
    display().save_png(display().find_window("Telvra"), path);  // the whole window, menu bar included
    EXPECT_GT(std::filesystem::file_size(path), 10000u) << path;
  }
};

TEST_F(Screenshots, OfBothThemes) {
  workbench::VIVARA& w = open_window();
  fill_panes(w);
  settle_layout();
  save("workbench-light.png");
  w.set_theme("darkly");
  settle_layout();
  save("workbench-dark.png");
}

// The window as a solve leaves it: the report in the output pane, the solver's status.
TEST_F(Screenshots, AfterASolveInBothThemes) {
  workbench::VIVARA& w = open_window();
  call({w.model_text.text, "insert", "1.0", example("diet.mod")});
  call({w.data_text.text, "insert", "1.0", example("diet.dat")});
  w.solver.set("scipy");
  w._refresh_status_context();
  w.run_model();
  ASSERT_TRUE(run_until([&] { return w._active_operation == nullptr; }, 120000));
  settle_layout();
  save("workbench-solved-light.png");
  w.set_theme("darkly");
  settle_layout();
  save("workbench-solved-dark.png");
}

}  // namespace
}  // namespace zolmo::testing
