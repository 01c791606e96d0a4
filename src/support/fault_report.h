// The one exception type for faults in a model or its data, shared by both generators and
// the front end. Its message carries at most one repair hint that tells the user what to
// change.
#pragma once

#include <optional>
#include <string>

#include "host/errors.h"
#include "host/value.h"

namespace zolmo {

// Where in the data a fault lies. A model line alone would send the user to the model, where
// nothing is wrong.
struct DataPlace {
  std::string file;  // the data file's name as the user gave it; empty: data given as text
  int line = 1;
};

// "data file demand.dat, line 4", or "data text, line 4" for data without a file.
std::string data_place_text(const DataPlace& place);

class SemanticError : public host::Exception {
 public:
  // `message` is any value (its str() is used); `lineno` is stored unchanged and shown in
  // the text when it is true.
  explicit SemanticError(const host::Value& message, host::Value lineno = host::Value());
  // A fault of the data, for the declaration on `model_line`: the text names both places,
  // "(Line 3; data file demand.dat, line 4)". Without a model line (the data alone is at
  // fault: its syntax, a name no declaration has) the text names the data's place only and
  // `lineno` is the data's line.
  SemanticError(const host::Value& message, host::Value model_line, DataPlace place);
  const std::string& message() const noexcept { return message_; }
  const host::Value& lineno() const noexcept { return lineno_; }
  // The model's line the text names; None for a fault of the data alone or of no line.
  const host::Value& model_line() const noexcept { return model_line_; }
  const std::optional<DataPlace>& data_place() const noexcept { return data_place_; }
  const char* type_name() const noexcept override { return "SemanticError"; }

 private:
  SemanticError(std::string enriched, host::Value model_line, std::optional<DataPlace> place);
  std::string message_;
  host::Value model_line_;
  host::Value lineno_;
  std::optional<DataPlace> data_place_;
};

// The message followed by one space and the first matching repair hint, unless the
// message already holds "Hint:" or no pattern matches.
std::string _with_repair_hint(const std::string& message);

}  // namespace zolmo
