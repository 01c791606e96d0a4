// The Tcl/Tk interpreter behind the workbench window. Every Tcl command is called with an
// argument vector, one word per argument, so that no text (a file name, a model, a label)
// is ever read as Tcl. C++ callbacks become Tcl commands with generated names; timers,
// Tk variables and the event loop are reached through the same object. One thread owns
// an interpreter; other threads reach it only through its mailbox.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "host/errors.h"

namespace zolmo::tk {

// A Tcl command that failed (the host's TclError), with Tcl's message.
class TkError : public host::Exception {
 public:
  using Exception::Exception;
  const char* type_name() const noexcept override { return "TclError"; }
};

// Binary data for Tcl (image data); everything else crosses as UTF-8 text.
struct Bytes {
  std::string data;
};

// A widget's path name (".top.frame2"); empty while the widget has not been built.
struct Widget {
  std::string path;
  bool present() const noexcept { return !path.empty(); }
  friend bool operator==(const Widget&, const Widget&) = default;
};

// One word of a Tcl command: text, a number, binary data, or a list of words.
class Word {
 public:
  Word(const char* text) : value_(std::string(text)) {}
  Word(std::string text) : value_(std::move(text)) {}
  Word(std::string_view text) : value_(std::string(text)) {}
  Word(const Widget& widget) : value_(widget.path) {}
  template <class T>
    requires std::is_integral_v<T>
  Word(T number) : value_(static_cast<long long>(number)) {}
  Word(double number) : value_(number) {}
  Word(Bytes bytes) : value_(std::move(bytes)) {}
  // A Tcl list: Word::list({6, 1}) is the list "6 1".
  static Word list(std::vector<Word> items) {
    Word word("");
    word.value_ = std::move(items);
    return word;
  }

 private:
  friend struct Conversions;
  std::variant<std::string, long long, double, Bytes, std::vector<Word>> value_;
};

using Command = std::vector<Word>;

// What a callback hands back to Tcl: a result text, or a request to stop the event's
// binding chain (the "break" of a binding script).
struct Reply {
  std::string text;
  bool stop = false;
  static Reply breaks() { return Reply{"", true}; }
};

using Callback = std::function<Reply(const std::vector<std::string>& args)>;

// A callback that ignores its arguments, runs `action` and lets the event go on.
Callback without_arguments(std::function<void()> action);

// Work handed to the interpreter's thread from any thread. Posts run on that thread in
// the order they were made, when its event loop next turns (mainloop, vwait, update), never
// inside one of Tk's own waits for a window event, so that a post may open a dialog; once
// the interpreter is gone, a post does nothing and reports false.
class Mailbox {
 public:
  virtual ~Mailbox() = default;
  virtual bool post(std::function<void()> work) = 0;
};

class Interp {
 public:
  // Creates Tcl and Tk; the main window "." exists afterwards. TkError when Tk cannot
  // start, for instance without a display.
  static std::unique_ptr<Interp> create();
  ~Interp();
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  // Runs one Tcl command and returns its result text. A failing command raises TkError;
  // an exception thrown by a C++ callback inside the command travels out unchanged.
  std::string call(const Command& command);
  // The result of the command read as a Tcl list.
  std::vector<std::string> call_list(const Command& command);
  // The elements of a Tcl list; TkError when the text is no list.
  std::vector<std::string> split_list(std::string_view list);

  // A new Tcl command running `callback` with the words after the command name; returns its
  // name. The command lives until the interpreter ends or forget_command removes it.
  std::string command(Callback callback);
  std::string command(std::function<void()> action);
  void forget_command(const std::string& name);

  // Binds `sequence` on a widget or binding tag. `fields` are Tk's % substitutions passed
  // to the callback as its arguments (as "%W"); `add` keeps the tag's earlier bindings.
  void bind(const std::string& tag, const std::string& sequence, Callback callback, bool add = false,
            const std::string& fields = "");
  void bind(const Widget& widget, const std::string& sequence, Callback callback, bool add = false,
            const std::string& fields = "") {
    bind(widget.path, sequence, std::move(callback), add, fields);
  }
  void bind_all(const std::string& sequence, Callback callback);

  // Tk timers; the identifier serves after_cancel. A timer's command is removed once it has
  // run or been cancelled.
  std::string after(int milliseconds, std::function<void()> action);
  std::string after_idle(std::function<void()> action);
  void after_cancel(const std::string& id);
  // Runs `action` once the work Tk keeps for idle time (redisplay, geometry) is done, from a
  // timer that an idle callback sets: the action is a turn of the event loop of its own,
  // where it may bring the display up to date itself, which an idle callback must not do
  // (Tk may be running the idle callbacks inside one of its own waits).
  void after_idle_work(std::function<void()> action);

  // Tcl global variables, the store of Tk's -variable and -textvariable options.
  std::string new_variable_name();
  void set_variable(const std::string& name, const Word& value);
  std::string get_variable(const std::string& name);
  // The variable read as a Tcl boolean ("1", "true", "yes", ...) or integer; TkError when
  // it holds neither.
  bool get_boolean_variable(const std::string& name);
  long long get_integer_variable(const std::string& name);

  // The event loop: runs until quit() is called or the main window is destroyed.
  void mainloop();
  void quit() noexcept;
  void update();
  void update_idletasks();

  std::shared_ptr<Mailbox> mailbox() const;

  // A fresh path name for a child of `parent` ("." for the main window), from `stem`.
  std::string child_path(const Widget& parent, std::string_view stem);

  struct Impl;

 private:
  Interp();
  std::unique_ptr<Impl> impl_;
};

}  // namespace zolmo::tk
