/*
 * Checks that a call run on a worker thread behaves for its caller like a direct call: arguments
 * by reference, results and exceptions handed back, and nesting allowed. Thread ids recorded
 * inside the calls show where they ran.
 */
#include "tool_servers/worker_threads.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "host/errors.h"

namespace zolmo::_assist_tools {
namespace {

TEST(WorkerThreads, TheCallRunsOnAnotherThreadWithTheCallersArguments) {
  std::string text = "abc";
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id worker;
  std::string result = _run_in_thread(
      [&worker](std::string& s, int n, const char* suffix) {
        worker = std::this_thread::get_id();
        // "abc" becomes "abc!", whose first two characters and "z" make "abz".
        s += "!";  // the caller's own object, not a copy
        return s.substr(0, n) + suffix;
      },
      text, 2, "z");
  EXPECT_EQ(result, "abz");
  EXPECT_EQ(text, "abc!");
  // Reading `worker` is free of a race, as the thread has been joined by now.
  EXPECT_NE(worker, caller);
  _run_in_thread([] {});  // a call without a result
}

TEST(WorkerThreads, WhatTheCallRaisesIsRaisedToTheCaller) {
  try {
    _run_in_thread([] { throw host::ValueError("no rounds left"); });
    FAIL() << "no error";
  } catch (const host::ValueError& e) {
    EXPECT_EQ(e.text(), "no rounds left");
  }
  // Something other than an exception class travels too, rather than ending the process.
  EXPECT_THROW(_run_in_thread([] { throw 7; }), int);
}

TEST(WorkerThreads, AnAsynchronousCallIsAwaitedOnTheWorker) {
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id started_on;
  // The factory itself runs on the worker, while std::async puts the task on a further thread.
  auto factory = [&] {
    started_on = std::this_thread::get_id();
    return std::async(std::launch::async, [] { return std::string("done"); });
  };
  EXPECT_EQ(_run_coro_in_thread(factory), "done");
  EXPECT_NE(started_on, caller);

  // The exception crosses two futures, the task's and then the worker's, and keeps its type.
  auto failing = [] { return std::async(std::launch::async, []() -> int { throw host::RuntimeError("HTTP 500"); }); };
  EXPECT_THROW(_run_coro_in_thread(failing), host::RuntimeError);
}

TEST(WorkerThreads, ACallMayRunAnotherOnAWorkerOfItsOwn) {
  // Each level blocks while its own new thread runs the next, so three workers exist at the
  // deepest point.
  int depth = _run_in_thread([] { return _run_in_thread([] { return _run_in_thread([] { return 3; }); }); });
  EXPECT_EQ(depth, 3);
}

}  // namespace
}  // namespace zolmo::_assist_tools
