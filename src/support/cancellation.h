// A compile its caller may cancel (a tool-server call the client cancelled or gave up on):
// the front end and the generators look at the request between their stages, declarations
// and statements, at every loop iteration, every thousand expression nodes evaluated and at
// every piece of script they hand on, so that a cancelled compile ends within moments
// instead of running to its end.
#pragma once

#include <cstdint>
#include <stop_token>

#include "host/errors.h"

namespace zolmo {

// Expression nodes evaluated between two looks at the request: a look is an atomic read, and
// a thousand nodes take about a millisecond (a loop iteration, which may evaluate a dexpr's
// expansion of thousands of nodes, looks every time).
inline constexpr std::uint32_t kEvaluationsBetweenStopChecks = 1024;

// RuntimeError "the compile was cancelled" once `stop` has been requested.
inline void stop_if_requested(const std::stop_token& stop) {
  if (stop.stop_requested()) throw host::RuntimeError("the compile was cancelled");
}

}  // namespace zolmo
