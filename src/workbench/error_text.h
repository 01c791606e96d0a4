// How the workbench words a failure for the user: the host's text of an error, its kind's
// name, and the short traceback that reports of unexpected failures carry.
#pragma once

#include <exception>
#include <string>

namespace zolmo::workbench {

// The name of the error's kind ("ValueError"); kinds that are not the host's read
// "Exception".
std::string error_kind(const std::exception& error);
// The error's own message (str() of the host's exception).
std::string error_message(const std::exception& error);
// "ValueError: message".
std::string error_detail(const std::exception& error);
// A traceback of one frame: where the failure arose, then its detail, ending in a newline.
std::string traceback_text(const std::string& where, const std::exception& error);

}  // namespace zolmo::workbench
