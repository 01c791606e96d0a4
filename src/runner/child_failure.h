// What a failed script's error output says of the failure: the child's own last error
// text, and its cause where the text tells it (memory, threads or processes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zolmo::runner {

struct ChildError {
  // The child's last error: the last line of a traceback ("ValueError: bad row"), or, for
  // a C++ exception that ended the process, its type and text ("std::system_error:
  // Resource temporarily unavailable"); "" when the child wrote nothing.
  std::string text;
  // "the solver ran out of memory", "no more threads or processes could be started", "the
  // solver reached the address-space limit (ulimit -v 100000)", or "" when the text does not
  // tell.
  std::string cause;

  // The cause with the child's text, "the solver ran out of memory (std::bad_alloc)", or
  // the text alone.
  std::string described() const;
};

// The error that ends `stderr_text`, what a child wrote on its error output. Under an
// address-space limit (`address_space_kib`, as `ulimit -v` gives it; none when unlimited)
// the kernel refuses memory and thread stacks alike before the machine runs short: a want of
// either is then that limit.
ChildError child_error(std::string_view stderr_text, std::optional<std::uint64_t> address_space_kib = std::nullopt);

// Whether a failure of a script for `solver_key` says that the commercial solver's Python
// module is not installed: the solver-API script imports it first, and the child's error
// then names the module.
bool lacks_solver_module(std::string_view solver_key, std::string_view failure);

// The soft address-space limit of this process, which its children inherit, in KiB; none
// when unlimited.
std::optional<std::uint64_t> address_space_limit_kib();

}  // namespace zolmo::runner
