// Runs one generative call on a thread of its own and hands its outcome back to the caller,
// who waits for it without a time limit. The worker keeps whatever the call raises and the
// caller raises it again, so no exception ever leaves the worker (which would end the
// process). A fresh thread per call means a call run this way may itself run another.
#pragma once

#include <functional>
#include <future>
#include <thread>
#include <type_traits>
#include <utility>

namespace zolmo::_assist_tools {

// "Run a synchronous callable in a dedicated worker thread."
// The arguments reach `func` by reference: the caller waits, so they outlive the call.
template <class Func, class... Args>
std::invoke_result_t<Func&, Args&...> _run_in_thread(Func&& func, Args&&... args) {
  using Result = std::invoke_result_t<Func&, Args&...>;
  std::packaged_task<Result()> task([&]() -> Result { return std::invoke(func, args...); });
  std::future<Result> outcome = task.get_future();
  std::thread(std::move(task)).join();
  return outcome.get();
}

// "Run an async coroutine safely from a sync context in a worker thread."
// `coro_factory` starts the asynchronous call on the worker and returns its future, for
// which the worker waits.
template <class CoroFactory>
auto _run_coro_in_thread(CoroFactory&& coro_factory) {
  auto _runner = [&coro_factory] { return std::invoke(coro_factory).get(); };
  return _run_in_thread(_runner);
}

}  // namespace zolmo::_assist_tools
