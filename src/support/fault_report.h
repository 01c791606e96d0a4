// The one exception type for faults in a model or its data, shared by both generators and
// the front end. Its message carries at most one repair hint that tells the user what to
// change.
#pragma once

#include <string>

#include "host/errors.h"
#include "host/value.h"

namespace zolmo {

class SemanticError : public host::Exception {
 public:
  // `message` is any value (its str() is used); `lineno` is stored unchanged and shown in
  // the text when it is true.
  explicit SemanticError(const host::Value& message, host::Value lineno = host::Value());
  const std::string& message() const noexcept { return message_; }
  const host::Value& lineno() const noexcept { return lineno_; }
  const char* type_name() const noexcept override { return "SemanticError"; }

 private:
  SemanticError(std::string enriched, host::Value lineno, int);
  std::string message_;
  host::Value lineno_;
};

// The message followed by one space and the first matching repair hint, unless the
// message already holds "Hint:" or no pattern matches.
std::string _with_repair_hint(const std::string& message);

}  // namespace zolmo
