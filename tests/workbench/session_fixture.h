// What the tests of output sessions share: the window fixture with ways to read the list,
// the pane and the editors, to make sessions and select rows, to read the session file,
// and a record of what the workbench logs.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/logging.h"
#include "window_fixture.h"

namespace zolmo::testing {

using Record = workbench::VIVARA::SessionArtifacts;

inline constexpr const char* kNoSnapshot = "No saved model/data pair is associated with the selected session.";

// The error records of the workbench's logger while the object lives.
class LogCapture {
 public:
  LogCapture() { host::logging::get_logger("zolmo.workbench").add_handler(handler_); }
  ~LogCapture() { host::logging::get_logger("zolmo.workbench").remove_handler(handler_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The first line of each error record: its message without the traceback.
  std::vector<std::string> messages() const {
    std::vector<std::string> firsts;
    for (const host::logging::Record& record : handler_->records) {
      if (record.level == host::logging::ERROR) firsts.push_back(record.message.substr(0, record.message.find('\n')));
    }
    return firsts;
  }
  std::size_t warnings() const {
    std::size_t count = 0;
    for (const host::logging::Record& record : handler_->records) count += record.level == host::logging::WARNING;
    return count;
  }
  void clear() { handler_->records.clear(); }

 private:
  struct Recorder : host::logging::Handler {
    std::vector<host::logging::Record> records;
    void emit(const host::logging::Record& record) override { records.push_back(record); }
  };
  std::shared_ptr<Recorder> handler_ = std::make_shared<Recorder>();
};

class Sessions : public WindowTest {
 protected:
  std::string pane() { return call({window->output_text.text, "get", "1.0", "end-1c"}); }
  std::vector<std::string> rows() { return window->tk->call_list({window->request_listbox, "get", 0, "end"}); }
  std::vector<std::string> selected_rows() { return window->tk->call_list({window->request_listbox, "curselection"}); }
  // Selects one row as a click does, with the list's selection event (which Tk delivers
  // only to a window on screen).
  void select_row(int row) {
    settle();
    call({window->request_listbox, "selection", "clear", 0, "end"});
    call({window->request_listbox, "selection", "set", row});
    call({"event", "generate", window->request_listbox, "<<ListboxSelect>>"});
    settle();
  }
  // The whole text of an editor, with the line end a text widget always holds.
  std::string editor(const tk::ScrolledText& text) { return call({text.text, "get", "1.0", "end"}); }
  void set_editors(const std::string& model, const std::string& data) {
    for (auto [text, content] : {std::pair{&window->model_text, &model}, std::pair{&window->data_text, &data}}) {
      call({text->text, "delete", "1.0", "end"});
      call({text->text, "insert", "1.0", *content});
    }
  }
  // Begins `count` sessions headed "Session <row>", so that the one headed "Session 0" is
  // on row 0; their ids by row.
  std::vector<std::string> begin_sessions(int count) {
    std::vector<std::string> ids(count);
    for (int row = count - 1; row >= 0; --row) {
      ids[row] = window->_begin_new_output_session("Session " + std::to_string(row));
    }
    return ids;
  }
  // The states of the context menu's command entries, top to bottom.
  std::vector<std::string> entry_states() {
    std::vector<std::string> states;
    const tk::Widget& menu = window->request_context_menu;
    for (int i = 0; i <= std::stoi(call({menu, "index", "end"})); ++i) {
      if (call({menu, "type", i}) != "separator") states.push_back(call({menu, "entrycget", i, "-state"}));
    }
    return states;
  }

  std::filesystem::path session_file() const { return folder / "work" / ".zolmo_session"; }
  std::string read_session_file() const {
    std::ifstream in(session_file(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }
  void write_session_file(const std::string& content) const {
    std::ofstream(session_file(), std::ios::binary) << content;
  }
  // A model or data file of the examples folder.
  static std::string example(const char* name) {
    std::ifstream in(std::string(ZOLMO_SOURCE_DIR) + "/examples/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

}  // namespace zolmo::testing
