#include "tk/interp.h"

#include <tcl.h>
#include <tk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

namespace zolmo::tk {

namespace {

std::once_flag tcl_started;

// Tcl gives up (Tcl_Panic) where it cannot go on, a notifier thread that cannot be started
// among them. The program then ends as on any other fault it reports, with the reason on
// one line and status 1, rather than by abort(). Fixed buffers: memory may be what ran out.
[[noreturn]] void end_on_tcl_panic(const char* format, ...) {
  char line[1024] = "TclError: ";
  std::size_t prefix = std::strlen(line);
  va_list arguments;
  va_start(arguments, format);
  int length = std::vsnprintf(line + prefix, sizeof line - prefix - 1, format, arguments);
  va_end(arguments);
  std::size_t end = prefix + std::clamp<std::size_t>(length < 0 ? 0 : length, 0, sizeof line - prefix - 2);
  line[end] = '\n';
  [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, line, end + 1);
  ::_exit(1);
}

// Text that Tcl reads as it stands: ASCII without NUL. Anything else crosses through Tcl's
// UTF-8 encoding, which turns NUL and characters beyond U+FFFF into Tcl's own forms.
bool plain_ascii(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    auto byte = static_cast<unsigned char>(data[i]);
    if (byte == 0 || byte >= 0x80) return false;
  }
  return true;
}

}  // namespace

// The one place where text crosses between UTF-8 and Tcl's internal form.
struct Conversions {
  Tcl_Encoding utf8;

  Tcl_Obj* text(std::string_view value) const {
    if (plain_ascii(value.data(), value.size())) {
      return Tcl_NewStringObj(value.data(), static_cast<int>(value.size()));
    }
    Tcl_DString internal;
    Tcl_ExternalToUtfDString(utf8, value.data(), static_cast<int>(value.size()), &internal);
    Tcl_Obj* obj = Tcl_NewStringObj(Tcl_DStringValue(&internal), Tcl_DStringLength(&internal));
    Tcl_DStringFree(&internal);
    return obj;
  }

  std::string text_of(Tcl_Obj* obj) const {
    int size = 0;
    const char* data = Tcl_GetStringFromObj(obj, &size);
    if (plain_ascii(data, static_cast<std::size_t>(size))) return std::string(data, static_cast<std::size_t>(size));
    Tcl_DString external;
    Tcl_UtfToExternalDString(utf8, data, size, &external);
    std::string result(Tcl_DStringValue(&external), static_cast<std::size_t>(Tcl_DStringLength(&external)));
    Tcl_DStringFree(&external);
    return result;
  }

  Tcl_Obj* word(const Word& given) const {
    return std::visit(
        [this](const auto& value) -> Tcl_Obj* {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::string>) {
            return text(value);
          } else if constexpr (std::is_same_v<T, long long>) {
            return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value));
          } else if constexpr (std::is_same_v<T, double>) {
            return Tcl_NewDoubleObj(value);
          } else if constexpr (std::is_same_v<T, Bytes>) {
            return Tcl_NewByteArrayObj(reinterpret_cast<const unsigned char*>(value.data.data()),
                                       static_cast<int>(value.data.size()));
          } else {
            Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
            for (const Word& item : value) Tcl_ListObjAppendElement(nullptr, list, word(item));
            return list;
          }
        },
        given.value_);
  }
};

namespace {

// A Tcl command run by C++ code. A one-shot command (a timer's) removes itself once it
// has run. A command deleted while its callback runs (a timer cancelling itself) is freed
// when the callback returns.
struct CommandRecord {
  CommandRecord(Interp::Impl* owner, Callback callback, bool one_shot = false)
      : owner(owner), callback(std::move(callback)), one_shot(one_shot) {}
  Interp::Impl* owner;
  Callback callback;
  bool one_shot;
  std::string timer_id;
  int running = 0;
  bool deleted = false;
};

class TclMailbox;

struct PostEvent {
  Tcl_Event header;  // first, so that Tcl sees a Tcl_Event
  std::shared_ptr<TclMailbox>* mailbox;
  std::function<void()>* work;
};

}  // namespace

struct Interp::Impl {
  Tcl_Interp* tcl = nullptr;
  Conversions convert{};
  std::thread::id owner = std::this_thread::get_id();
  bool quit_requested = false;
  unsigned long long next_name = 0;
  std::unordered_map<std::string, std::string> timer_commands;  // timer id -> its command
  // Thrown by a callback, held for the C++ caller of the command that ran it, with the
  // error text Tcl was given for it.
  std::exception_ptr pending;
  std::string pending_text;
  std::shared_ptr<TclMailbox> mailbox;

  void check_thread() const {
    if (std::this_thread::get_id() != owner) {
      throw std::logic_error("Tcl was called from a thread other than the window's own");
    }
  }

  std::string fresh_name(const char* stem) { return std::string(stem) + std::to_string(++next_name); }

  void hold(std::exception_ptr thrown, const std::string& text) {
    pending = thrown;
    pending_text = text;
    Tcl_SetObjResult(tcl, convert.text(text));
  }

  // The failure of the last command: the callback's own exception when the error is the
  // one a callback left, else Tcl's message as TkError.
  [[noreturn]] void raise_failure() {
    std::string message = convert.text_of(Tcl_GetObjResult(tcl));
    std::exception_ptr thrown = pending;
    bool from_callback = thrown && message == pending_text;
    pending = nullptr;
    if (from_callback) std::rethrow_exception(thrown);
    throw TkError(message);
  }

  Tcl_Obj* run(const Command& command) {
    check_thread();
    std::vector<Tcl_Obj*> objv;
    objv.reserve(command.size());
    for (const Word& word : command) {
      Tcl_Obj* obj = convert.word(word);
      Tcl_IncrRefCount(obj);
      objv.push_back(obj);
    }
    int code = Tcl_EvalObjv(tcl, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
    for (Tcl_Obj* obj : objv) Tcl_DecrRefCount(obj);
    if (code == TCL_ERROR) raise_failure();
    return Tcl_GetObjResult(tcl);
  }

  std::vector<std::string> elements(Tcl_Obj* list) {
    int count = 0;
    Tcl_Obj** items = nullptr;
    if (Tcl_ListObjGetElements(tcl, list, &count, &items) != TCL_OK) raise_failure();
    std::vector<std::string> result;
    result.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) result.push_back(convert.text_of(items[i]));
    return result;
  }

  std::string create_command(CommandRecord* record);
};

namespace {

// Describes an exception the way the error report shows it: "TypeError: text".
std::string describe(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const host::Exception& e) {
    return std::string(e.type_name()) + ": " + e.text();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

void delete_record(ClientData data) {
  auto* record = static_cast<CommandRecord*>(data);
  if (record->running > 0) {
    record->deleted = true;
  } else {
    delete record;
  }
}

// Runs a C++ callback for Tcl. An exception does not cross into C: it is kept for the C++
// caller of the Tcl command that ran the callback, and Tcl sees an error with its text.
int run_callback(ClientData data, Tcl_Interp* tcl, int objc, Tcl_Obj* const objv[]) {
  auto* record = static_cast<CommandRecord*>(data);
  Interp::Impl& owner = *record->owner;
  int code = TCL_OK;
  ++record->running;
  try {
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(objc > 0 ? objc - 1 : 0));
    for (int i = 1; i < objc; ++i) args.push_back(owner.convert.text_of(objv[i]));
    Reply reply = record->callback(args);
    Tcl_SetObjResult(tcl, owner.convert.text(reply.text));
    code = reply.stop ? TCL_BREAK : TCL_OK;
  } catch (...) {
    owner.hold(std::current_exception(), describe(std::current_exception()));
    code = TCL_ERROR;
  }
  if (--record->running == 0 && record->deleted) {
    delete record;
    return code;
  }
  if (record->one_shot && !record->deleted) {
    owner.timer_commands.erase(record->timer_id);
    Tcl_DeleteCommand(tcl, Tcl_GetString(objv[0]));  // frees the record
  }
  return code;
}

class TclMailbox : public Mailbox, public std::enable_shared_from_this<TclMailbox> {
 public:
  explicit TclMailbox(Interp::Impl* owner) : owner_(owner), thread_(Tcl_GetCurrentThread()) {}

  bool post(std::function<void()> work) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!owner_) return false;
    auto* event = reinterpret_cast<PostEvent*>(ckalloc(sizeof(PostEvent)));
    event->header.proc = &TclMailbox::deliver;
    event->header.nextPtr = nullptr;
    event->mailbox = new std::shared_ptr<TclMailbox>(shared_from_this());
    event->work = new std::function<void()>(std::move(work));
    Tcl_ThreadQueueEvent(thread_, &event->header, TCL_QUEUE_TAIL);
    Tcl_ThreadAlert(thread_);
    return true;
  }

  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    owner_ = nullptr;
  }

 private:
  // Runs on the owning thread; Tcl frees the event afterwards. A post is a file event, as
  // a worker's message on a pipe would be: the event loop, vwait and update take it, while
  // Tk's own waits for window events alone leave it queued. Those waits (for a window to be
  // mapped or configured, for the selection) filter the X events they let through, so a
  // dialog that a post opened there would never get the user's input and would hold the
  // window for good.
  static int deliver(Tcl_Event* header, int flags) {
    if (!(flags & TCL_FILE_EVENTS)) return 0;
    auto* event = reinterpret_cast<PostEvent*>(header);
    std::unique_ptr<std::shared_ptr<TclMailbox>> mailbox(event->mailbox);
    std::unique_ptr<std::function<void()>> work(event->work);
    Interp::Impl* owner = nullptr;
    {
      std::lock_guard<std::mutex> lock((*mailbox)->mutex_);
      owner = (*mailbox)->owner_;
    }
    if (!owner) return 1;
    try {
      (*work)();
    } catch (...) {
      owner->hold(std::current_exception(), describe(std::current_exception()));
      Tcl_BackgroundException(owner->tcl, TCL_ERROR);
    }
    return 1;
  }

  std::mutex mutex_;
  Interp::Impl* owner_;
  Tcl_ThreadId thread_;
};

}  // namespace

Callback without_arguments(std::function<void()> action) {
  return [action = std::move(action)](const std::vector<std::string>&) {
    action();
    return Reply{};
  };
}

std::string Interp::Impl::create_command(CommandRecord* record) {
  check_thread();
  std::string name = fresh_name("::zolmo_callback");
  Tcl_CreateObjCommand(tcl, name.c_str(), &run_callback, record, &delete_record);
  return name;
}

Interp::Interp() : impl_(std::make_unique<Impl>()) {}

std::unique_ptr<Interp> Interp::create() {
  std::call_once(tcl_started, [] {
    Tcl_SetPanicProc(end_on_tcl_panic);
    Tcl_FindExecutable(nullptr);
  });
  std::unique_ptr<Interp> interp(new Interp());
  Impl& impl = *interp->impl_;
  impl.tcl = Tcl_CreateInterp();
  impl.convert.utf8 = Tcl_GetEncoding(nullptr, "utf-8");
  if (Tcl_Init(impl.tcl) != TCL_OK) throw TkError(impl.convert.text_of(Tcl_GetObjResult(impl.tcl)));
  if (Tk_Init(impl.tcl) != TCL_OK) {
    throw TkError("cannot open a window: " + impl.convert.text_of(Tcl_GetObjResult(impl.tcl)));
  }
  impl.mailbox = std::make_shared<TclMailbox>(&impl);
  // Errors of callbacks run by the event loop (bindings, timers, posts) are reported on
  // standard error, and the loop goes on.
  std::string reporter = interp->command([&impl](const std::vector<std::string>& args) {
    impl.pending = nullptr;
    std::fprintf(stderr, "Exception in Tk callback: %s\n", args.empty() ? "" : args[0].c_str());
    std::fflush(stderr);
    return Reply{};
  });
  interp->call({"interp", "bgerror", "", reporter});
  return interp;
}

Interp::~Interp() {
  if (impl_->mailbox) impl_->mailbox->close();
  if (impl_->tcl) Tcl_DeleteInterp(impl_->tcl);
  if (impl_->convert.utf8) Tcl_FreeEncoding(impl_->convert.utf8);
}

std::string Interp::call(const Command& command) { return impl_->convert.text_of(impl_->run(command)); }

std::vector<std::string> Interp::call_list(const Command& command) { return impl_->elements(impl_->run(command)); }

std::vector<std::string> Interp::split_list(std::string_view list) {
  impl_->check_thread();
  Tcl_Obj* obj = impl_->convert.text(list);
  Tcl_IncrRefCount(obj);
  try {
    std::vector<std::string> result = impl_->elements(obj);
    Tcl_DecrRefCount(obj);
    return result;
  } catch (...) {
    Tcl_DecrRefCount(obj);
    throw;
  }
}

std::string Interp::command(Callback callback) {
  return impl_->create_command(new CommandRecord(impl_.get(), std::move(callback)));
}

std::string Interp::command(std::function<void()> action) { return command(without_arguments(std::move(action))); }

void Interp::forget_command(const std::string& name) {
  impl_->check_thread();
  Tcl_DeleteCommand(impl_->tcl, name.c_str());
}

void Interp::bind(const std::string& tag, const std::string& sequence, Callback callback, bool add,
                  const std::string& fields) {
  std::string script = command(std::move(callback));
  if (!fields.empty()) script += " " + fields;
  call({"bind", tag, sequence, (add ? "+" : "") + script});
}

void Interp::bind_all(const std::string& sequence, Callback callback) { bind("all", sequence, std::move(callback)); }

namespace {

// A one-shot command run by Tcl's `after` at `when` (milliseconds or "idle").
std::string schedule(Interp& interp, Interp::Impl& impl, const Word& when, std::function<void()> action) {
  auto* record = new CommandRecord(&impl, without_arguments(std::move(action)), true);
  std::string name = impl.create_command(record);
  std::string id = interp.call({"after", when, name});
  record->timer_id = id;
  impl.timer_commands[id] = name;
  return id;
}

}  // namespace

std::string Interp::after(int milliseconds, std::function<void()> action) {
  return schedule(*this, *impl_, milliseconds, std::move(action));
}

std::string Interp::after_idle(std::function<void()> action) { return schedule(*this, *impl_, "idle", std::move(action)); }

void Interp::after_idle_work(std::function<void()> action) {
  after_idle([this, action = std::move(action)] { after(0, action); });
}

void Interp::after_cancel(const std::string& id) {
  call({"after", "cancel", id});
  auto found = impl_->timer_commands.find(id);
  if (found == impl_->timer_commands.end()) return;
  std::string name = found->second;
  impl_->timer_commands.erase(found);
  forget_command(name);
}

std::string Interp::new_variable_name() { return impl_->fresh_name("ZOLMO_VAR"); }

void Interp::set_variable(const std::string& name, const Word& value) {
  impl_->check_thread();
  Tcl_Obj* obj = impl_->convert.word(value);
  Tcl_IncrRefCount(obj);
  Tcl_Obj* stored = Tcl_SetVar2Ex(impl_->tcl, name.c_str(), nullptr, obj, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
  Tcl_DecrRefCount(obj);
  if (!stored) impl_->raise_failure();
}

std::string Interp::get_variable(const std::string& name) {
  impl_->check_thread();
  Tcl_Obj* value = Tcl_GetVar2Ex(impl_->tcl, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
  if (!value) impl_->raise_failure();
  return impl_->convert.text_of(value);
}

bool Interp::get_boolean_variable(const std::string& name) {
  impl_->check_thread();
  Tcl_Obj* value = Tcl_GetVar2Ex(impl_->tcl, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
  int result = 0;
  if (!value || Tcl_GetBooleanFromObj(impl_->tcl, value, &result) != TCL_OK) impl_->raise_failure();
  return result != 0;
}

long long Interp::get_integer_variable(const std::string& name) {
  impl_->check_thread();
  Tcl_Obj* value = Tcl_GetVar2Ex(impl_->tcl, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
  Tcl_WideInt result = 0;
  if (!value || Tcl_GetWideIntFromObj(impl_->tcl, value, &result) != TCL_OK) impl_->raise_failure();
  return static_cast<long long>(result);
}

void Interp::mainloop() {
  impl_->check_thread();
  impl_->quit_requested = false;
  while (!impl_->quit_requested && Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(0);
}

void Interp::quit() noexcept { impl_->quit_requested = true; }

void Interp::update() { call({"update"}); }

void Interp::update_idletasks() { call({"update", "idletasks"}); }

std::shared_ptr<Mailbox> Interp::mailbox() const { return impl_->mailbox; }

std::string Interp::child_path(const Widget& parent, std::string_view stem) {
  std::string prefix = parent.path == "." ? "" : parent.path;
  return prefix + "." + impl_->fresh_name(std::string(stem).c_str());
}

}  // namespace zolmo::tk
