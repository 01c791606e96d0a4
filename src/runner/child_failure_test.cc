/*
 * Feeds sample error outputs to child_error and compares the one string that described() builds,
 * so the extracted text and the cause are checked together. A table covers the wordings without an
 * address-space limit; a second test passes a limit and expects it to replace a memory or thread
 * cause but leave other errors alone. The last test checks that lacks_solver_module needs both the
 * right solver key and the right module name. No child process is started.
 */
#include "runner/child_failure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zolmo::runner {
namespace {

// What children write when they fail, as the C++ runtime, Python and NumPy word it, and
// what a message makes of it.
TEST(ChildFailure, NamesTheLastErrorAndItsCauseWhereTheTextTellsIt) {
  struct Case {
    std::string title;
    std::string stderr_text;
    std::string described;
  };
  const std::vector<Case> cases = {
      {"nothing written", "", ""},
      {"a traceback's last line", "Traceback (most recent call last):\n  File \"s.py\", line 2\nValueError: bad row 3\n\n",
       "ValueError: bad row 3"},
      {"HiGHS without memory",
       "Running HiGHS 1.2.0\nterminate called after throwing an instance of 'std::bad_alloc'\n  what():  std::bad_alloc\n",
       "the solver ran out of memory (std::bad_alloc)"},
      {"HiGHS without threads, after OpenBLAS's own complaint",
       "OpenBLAS blas_thread_init: pthread_create failed for thread 1 of 8: Resource temporarily unavailable\n"
       "terminate called after throwing an instance of 'std::system_error'\n"
       "  what():  Resource temporarily unavailable\n",
       "no more threads or processes could be started (std::system_error: Resource temporarily unavailable)"},
      {"another exception's text", "terminate called after throwing an instance of 'std::logic_error'\n  what():  basic_string\n",
       "std::logic_error: basic_string"},
      {"an exception without text", "terminate called after throwing an instance of 'int'\n", "int"},
      {"Python without memory", "Traceback (most recent call last):\nMemoryError\n",
       "the solver ran out of memory (MemoryError)"},
      {"NumPy without memory",
       "numpy.core._exceptions._ArrayMemoryError: Unable to allocate 8.00 EiB for an array with shape (1152921504606846976,) "
       "and data type float64\n",
       "the solver ran out of memory (numpy.core._exceptions._ArrayMemoryError: Unable to allocate 8.00 EiB for an "
       "array with shape (1152921504606846976,) and data type float64)"},
      {"a process that cannot be forked for want of memory", "OSError: [Errno 12] Cannot allocate memory\n",
       "the solver ran out of memory (OSError: [Errno 12] Cannot allocate memory)"},
      {"Python without threads", "RuntimeError: can't start new thread\n",
       "no more threads or processes could be started (RuntimeError: can't start new thread)"},
      {"Python without processes", "BlockingIOError: [Errno 11] Resource temporarily unavailable\n",
       "no more threads or processes could be started (BlockingIOError: [Errno 11] Resource temporarily unavailable)"},
      {"a model's fault that quotes such a text is only the model's",
       "ModelError: Line 4: 'd' has no element at index '[Errno 12] MemoryError'\n",
       "ModelError: Line 4: 'd' has no element at index '[Errno 12] MemoryError'"},
      {"the runtime's words earlier in the output do not stand for the last error",
       "terminate called after throwing an instance of 'std::bad_alloc'\nValueError: later\n", "ValueError: later"},
  };
  for (const Case& c : cases) {
    // Names the failing case by its title, since the check below runs on the same source line for
    // each case and does not stop the loop.
    SCOPED_TRACE(c.title);
    // No limit is passed, so the result does not depend on the limit under which the test itself
    // runs.
    EXPECT_EQ(child_error(c.stderr_text).described(), c.described);
  }
}

// Under `ulimit -v` a thread's stack is refused as memory is: both are the limit, which the
// user set and can raise, not a machine without memory or a process table full.
TEST(ChildFailure, UnderAnAddressSpaceLimitAWantOfMemoryOrThreadsIsThatLimit) {
  const std::string threads =
      "terminate called after throwing an instance of 'std::system_error'\n  what():  Resource temporarily unavailable\n";
  // Two bracketed parts are expected: the first belongs to the cause and holds the limit in KiB,
  // the second is the child's own text added by described().
  EXPECT_EQ(child_error(threads, 100000).described(),
            "the solver reached the address-space limit (ulimit -v 100000) (std::system_error: Resource temporarily "
            "unavailable)");
  EXPECT_EQ(child_error("Traceback (most recent call last):\nMemoryError\n", 80000).described(),
            "the solver reached the address-space limit (ulimit -v 80000) (MemoryError)");
  // A limit alone is no cause: cause_of finds nothing in a ValueError, so described() returns the
  // bare text.
  EXPECT_EQ(child_error("ValueError: bad row 3\n", 80000).described(), "ValueError: bad row 3");
}

// Only the commercial solver's script imports a module that may be missing; another
// module's absence, or the matrix script's, is a failure of its own.
TEST(ChildFailure, AMissingSolverModuleIsTheCommercialSolversOwn) {
  // The whole traceback is passed, not just its last line, because the module name is searched for
  // anywhere in the failure text.
  const std::string missing = "Traceback (most recent call last):\nModuleNotFoundError: No module named 'gurobipy'\n";
  EXPECT_TRUE(lacks_solver_module("gurobi", missing));
  // Each of the two negative checks changes one input: here the solver key with the same text,
  // below the module name with the same key.
  EXPECT_FALSE(lacks_solver_module("highs", missing));
  EXPECT_FALSE(lacks_solver_module("gurobi", "ModuleNotFoundError: No module named 'scipy'\n"));
}

}  // namespace
}  // namespace zolmo::runner
