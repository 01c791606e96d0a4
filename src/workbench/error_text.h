// How the workbench words a failure: the host's text of an error, its kind's name, the
// short traceback that reports of unexpected failures carry, and the workbench's log.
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

// Reports a failure that the user is not shown (background records such as the session
// file) on the workbench's logger, "zolmo.workbench", at error level with its traceback.
void log_failure(const std::string& message, const std::string& where, const std::exception& error);

}  // namespace zolmo::workbench
