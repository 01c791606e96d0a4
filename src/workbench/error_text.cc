/*
 * Words an exception in layers: kind and message join into the detail, the detail closes a
 * one-frame traceback, and the log record puts the caller's message above that.
 */
#include "workbench/error_text.h"

#include "host/errors.h"
#include "host/logging.h"

namespace zolmo::workbench {

std::string error_kind(const std::exception& error) {
  if (auto* known = dynamic_cast<const host::Exception*>(&error)) return known->type_name();
  return "Exception";
}

std::string error_message(const std::exception& error) {
  if (auto* known = dynamic_cast<const host::Exception*>(&error)) return known->text();
  return error.what();
}

// A plain std::runtime_error("disk full") fails both pointer casts, which give null, and reads
// "Exception: disk full".
std::string error_detail(const std::exception& error) { return error_kind(error) + ": " + error_message(error); }

std::string traceback_text(const std::string& where, const std::exception& error) {
  return "Traceback (most recent call last):\n  " + where + "\n" + error_detail(error) + "\n";
}

void log_failure(const std::string& message, const std::string& where, const std::exception& error) {
  std::string trace = traceback_text(where, error);
  // Drops one character unchecked, so traceback_text must keep its closing newline.
  trace.pop_back();  // the handler ends the record's line itself
  host::logging::get_logger("zolmo.workbench").error(message + "\n" + trace);
}

}  // namespace zolmo::workbench
