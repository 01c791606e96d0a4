// The one exception type for faults in a model or its data, shared by both generators and
// the front end, and the repair hints its messages carry: one at most, telling the user what
// to change, named by the refusal that raises the message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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
  SemanticError(std::string message, host::Value model_line, std::optional<DataPlace> place);
  std::string message_;
  host::Value model_line_;
  host::Value lineno_;
  std::optional<DataPlace> data_place_;
};

// The repair hints, each for one kind of fault.
enum class Hint {
  DataEndOfFile,        // the data text ends inside a statement
  DataNearToken,        // the data text holds a token no data statement takes
  NearToken,            // the model holds a token its grammar has no place for
  EndOfFile,            // the model ends inside a statement
  DataCharacter,        // the data text holds a character outside its language
  IndexKind,            // an index that does not name a member by itself
  UnknownName,          // a name neither the model declares nor the data gives
  BoundNotInteger,      // a range bound that is no whole number
  TypeMismatch,         // operands of kinds that do not combine
  UnsupportedFunction,  // a call of a function the language lacks
  NotATruthValue,       // a truth value over decision variables used as a number, or a condition that is none
  DivisionByZero,       // a divisor that is zero
  Unsupported,          // any other construct outside the language
};

std::string_view hint_text(Hint hint);

// `message`, one space and the hint, unless the message already holds "Hint:" (its raiser
// gave advice of its own, and a message carries one hint at most).
std::string with_hint(std::string message, Hint hint);

}  // namespace zolmo
