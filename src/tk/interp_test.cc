/*
 * Drives a live Tcl/Tk interpreter through its public calls: text crossing, errors, bindings,
 * timers, posts from other threads and variables. Callbacks record what happened in locals
 * captured by reference, and the test reads these afterwards. Timers and posts run only when the
 * event loop turns, so where a test calls update or mainloop is part of what it checks.
 */
#include "tk/interp.h"

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tk/variables.h"
#include "virtual_display.h"

namespace zolmo::tk {
namespace {

using ::testing::ElementsAre;

class InterpTest : public testing::DisplayTest {
 protected:
  // Constructed after the DisplayTest base and destroyed before it; create() throws TkError if Tk
  // cannot start.
  std::unique_ptr<Interp> interp = Interp::create();
};

TEST_F(InterpTest, TextCrossesAsOneWordWhateverItHolds) {
  // The first three would be substituted, split or rejected if read as a script. The non-ASCII and
  // NUL texts take the encoding path of Conversions instead of the plain one. The explicit length
  // 8 keeps what follows the NUL.
  const std::vector<std::string> texts = {
      "[exit 3]", "$env(HOME) {unbalanced", "a \"quoted\" ; list", "Zürich – 東京 😀", std::string("nul\0byte", 8), ""};
  Widget label{interp->child_path(Widget{"."}, "label")};
  interp->call({"label", label});
  for (const std::string& text : texts) {
    interp->call({label, "configure", "-text", text});
    EXPECT_EQ(interp->call({label, "cget", "-text"}), text);
    interp->set_variable("stored", text);
    EXPECT_EQ(interp->get_variable("stored"), text);
  }
  EXPECT_THAT(interp->call_list({"list", "a b", "{", "é"}), ElementsAre("a b", "{", "é"));
}

TEST_F(InterpTest, FailuresAndCallbackExceptionsReachTheCaller) {
  try {
    interp->call({"no_such_command"});
    FAIL() << "no error";
  } catch (const TkError& e) {
    EXPECT_EQ(e.text(), "invalid command name \"no_such_command\"");
  }
  // run_callback holds the ValueError and gives Tcl the text "ValueError: bad value". `eval`
  // passes that error on unchanged, so raise_failure finds the texts equal and rethrows the
  // original exception instead of a TkError.
  std::string name = interp->command([] { throw host::ValueError("bad value"); });
  try {
    interp->call({"eval", name});  // the callback runs inside another Tcl command
    FAIL() << "no error";
  } catch (const host::ValueError& e) {
    EXPECT_EQ(e.text(), "bad value");
  }
  // The held exception belongs to that call alone.
  EXPECT_THROW(interp->call({"no_such_command"}), TkError);
}

TEST_F(InterpTest, CallbacksReceiveArgumentsAndABreakStopsTheBindingChain) {
  std::vector<std::string> seen;
  Widget entry{interp->child_path(Widget{"."}, "entry")};
  interp->call({"entry", entry});
  interp->call({"pack", entry});
  // Tk replaces %W with the widget's path, which arrives as args[0]. The widget's own binding runs
  // before those of the "all" tag, so the break keeps "all" out of `seen`.
  interp->bind(entry, "<Control-n>", [&](const std::vector<std::string>& args) {
    seen.push_back("widget " + args.at(0));
    return Reply::breaks();
  }, false, "%W");
  interp->bind_all("<Control-n>", [&](const std::vector<std::string>&) {
    seen.push_back("all");
    return Reply{};
  });
  // The entry itself binds nothing to this key, so the event gets through to the "all" tag; this
  // shows that the break, not a dead binding, silenced the other handler.
  interp->bind_all("<Control-m>", [&](const std::vector<std::string>&) {
    seen.push_back("all m");
    return Reply{};
  });
  interp->update();
  // Tk sends key events to the window with the focus, so the entry must have it first. `event
  // generate` runs the bindings before it returns, and no further update is needed.
  interp->call({"focus", "-force", entry});
  interp->call({"event", "generate", entry, "<Control-n>"});
  interp->call({"event", "generate", entry, "<Control-m>"});
  EXPECT_THAT(seen, ElementsAre("widget " + entry.path, "all m"));
}

TEST_F(InterpTest, TimersRunOnceAndCancelledOnesNever) {
  std::vector<std::string> ran;
  interp->after(0, [&] { ran.push_back("zero"); });
  interp->after_idle([&] { ran.push_back("idle"); });
  std::string cancelled = interp->after(0, [&] { ran.push_back("cancelled"); });
  interp->after_cancel(cancelled);
  // Counted after the cancellation, so three commands remain: the error reporter made by create(),
  // "zero" and "idle". Once both timers have run, only the reporter is left, which is commands -
  // 2.
  std::size_t commands = interp->call_list({"info", "commands", "::zolmo_callback*"}).size();
  interp->update();
  interp->update();
  EXPECT_THAT(ran, ElementsAre("zero", "idle"));
  // Spent and cancelled timers leave no command behind.
  EXPECT_EQ(interp->call_list({"info", "commands", "::zolmo_callback*"}).size(), commands - 2);

  // A timer may cancel itself while it runs (a stop reached from inside a tick): its
  // callback finishes with everything it captured intact.
  std::string self;
  std::string captured = "still here";
  // `self` is captured by reference because the identifier exists only after after() returns.
  // `captured` is a copy inside the callback: reading it after the cancellation works because
  // delete_record only marks a running record and run_callback frees it on return.
  self = interp->after(0, [&, captured] {
    interp->after_cancel(self);
    ran.push_back(captured);
  });
  interp->update();
  EXPECT_EQ(ran.back(), "still here");
  EXPECT_EQ(interp->call_list({"info", "commands", "::zolmo_callback*"}).size(), commands - 2);
}

TEST_F(InterpTest, PostsFromOtherThreadsRunInOrderOnTheOwningThread) {
  // Needs no lock, since the posted work that appends to it runs on the owning thread; the worker
  // only makes the posts.
  std::vector<int> order;
  std::thread::id owner = std::this_thread::get_id();
  std::atomic<bool> all_on_owner{true};
  std::shared_ptr<Mailbox> mailbox = interp->mailbox();
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i) {
      mailbox->post([&, i] {
        if (std::this_thread::get_id() != owner) all_on_owner = false;
        order.push_back(i);
        // mainloop clears the quit request on entry, but no quit can be lost even if the worker is
        // done by then, as the work runs only inside the loop.
        if (i == 199) interp->quit();
      });
    }
  });
  interp->mainloop();
  worker.join();
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_TRUE(all_on_owner);
  // The test's own shared_ptr keeps the mailbox alive past the interpreter, whose destructor
  // closes it, so the post is refused without being queued.
  interp.reset();
  EXPECT_FALSE(mailbox->post([] {}));
}

// Tk waits for a window it maps to appear, letting only that window's events through; a
// post run inside that wait (a dialog it opened would get no input at all) waits for the
// event loop instead, and keeps its place among the other posts.
TEST_F(InterpTest, PostsWaitOutTheWaitForAWindowToAppear) {
  std::vector<std::string> ran;
  std::shared_ptr<Mailbox> mailbox = interp->mailbox();
  // Joined at once, so both posts are already queued before the window is created and its wait
  // begins.
  std::thread([&] {
    mailbox->post([&] { ran.push_back("first"); });
    mailbox->post([&] { ran.push_back("second"); });
  }).join();
  Widget shown{interp->child_path(Widget{"."}, "shown")};
  interp->call({"toplevel", shown});
  interp->update_idletasks();  // maps the window and waits for the server to say so
  EXPECT_EQ(interp->call({"winfo", "ismapped", shown}), "1");
  EXPECT_TRUE(ran.empty());
  interp->update();
  EXPECT_THAT(ran, ElementsAre("first", "second"));
}

TEST_F(InterpTest, OnlyTheOwningThreadMayCallTcl) {
  std::atomic<bool> refused{false};
  std::thread other([&] {
    try {
      // check_thread throws before Tcl is touched. The exception has to be caught inside the
      // thread, because one that leaves a thread's function ends the program.
      interp->call({"set", "x", 1});
    } catch (const std::logic_error&) {
      refused = true;
    }
  });
  other.join();
  EXPECT_TRUE(refused);
}

TEST_F(InterpTest, ErrorsInEventCallbacksAreReportedAndTheLoopGoesOn) {
  bool later_ran = false;
  // No C++ caller waits for a timer's command, so Tcl hands the error text to the reporter as idle
  // work. That is queued before the second timer asks for its own idle callback, so the report is
  // printed before the quit.
  interp->after(0, [] { throw host::KeyError(host::Value("missing")); });
  interp->after(0, [&] {
    later_ran = true;
    interp->after_idle([&] { interp->quit(); });  // after the report, which waits for idle time
  });
  ::testing::internal::CaptureStderr();
  interp->mainloop();
  std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(later_ran);
  EXPECT_EQ(reported, "Exception in Tk callback: KeyError: 'missing'\n");
}

TEST_F(InterpTest, VariablesKeepTheirKinds) {
  StringVar text(*interp, "Ready");
  BooleanVar flag(*interp, true);
  IntVar size(*interp, 12);
  EXPECT_EQ(text.get(), "Ready");
  EXPECT_TRUE(flag.get());
  EXPECT_EQ(size.get(), 12);
  text.set("Zürich");
  flag.set(false);
  size.set(-3);
  EXPECT_EQ(interp->get_variable(text.name()), "Zürich");
  EXPECT_FALSE(flag.get());
  EXPECT_EQ(size.get(), -3);
  // Written past the object, so get() has to read the Tcl variable again to see it.
  interp->set_variable(flag.name(), "yes");  // Tcl's other spellings of true
  EXPECT_TRUE(flag.get());
  // Tcl stores any text in a variable; the failure comes only when it is read as an integer.
  interp->set_variable(size.name(), "twelve");
  EXPECT_THROW(size.get(), TkError);
}

}  // namespace
}  // namespace zolmo::tk
