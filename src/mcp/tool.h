// A tool of an MCP server: its name, description, declared parameters and result, and the
// function behind it. The declarations give the tool's input schema and are enforced on
// every call, so a tool function sees only arguments of its declared types.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "host/value.h"

namespace zolmo::mcp {

// Declared parameter types. Str takes exactly a text; OptionalStr a text or null; Int a
// whole number (also written as 2.0), never a fraction or true and false.
enum class ParamType { Str, OptionalStr, Int };

// Declared results, checked when the function returns: Str, Dict and List let through
// exactly that kind or None; Any is not checked.
enum class ResultType { Str, Dict, List, Any };

// A default as plain data (no host value), so that tool calls on several threads can read
// it at once: none (null), a text or a whole number.
inline constexpr std::monostate none{};
using DefaultValue = std::variant<std::monostate, std::string, std::int64_t>;

struct Param {
  Param(std::string name_in, ParamType type_in) : name(std::move(name_in)), type(type_in) {}
  Param(std::string name_in, ParamType type_in, DefaultValue default_in)
      : name(std::move(name_in)), type(type_in), default_value(std::move(default_in)) {}

  std::string name;
  ParamType type;
  std::optional<DefaultValue> default_value;  // none: the parameter is required
};

// What a running call knows of its request besides the arguments: whether the client has
// cancelled it (or gone away), where its lines of progress go, and the client's roots. A
// tool that looks at none of them still works; the answer of a cancelled call is simply not
// sent.
struct CallContext {
  std::stop_token stop;
  // Empty when the client asked for no progress.
  std::function<void(const std::string&)> progress;
  // The URIs of the folders the client lets servers work in, as it lists them; nullopt when
  // it lists none. RuntimeError when the client could not say (it answered roots/list with
  // an error, or not in time). Empty for a call of a tool that does not ask for roots, and
  // for a call that comes from no client.
  std::function<std::optional<std::vector<std::string>>()> roots;

  void report(const std::string& message) const {
    if (progress) progress(message);
  }
  std::optional<std::vector<std::string>> client_roots() const {
    if (!roots) return std::nullopt;
    return roots();
  }
};

// The values of one call, one per declared parameter in declaration order, already checked
// against the declared types, with the call's context.
class Arguments {
 public:
  explicit Arguments(host::Items values, CallContext context = {})
      : values_(std::move(values)), context_(std::move(context)) {}
  const host::Value& operator[](std::size_t i) const { return values_.at(i); }
  const std::string& text(std::size_t i) const { return values_.at(i).as_str(); }
  std::optional<std::string> optional_text(std::size_t i) const;
  std::int64_t integer(std::size_t i) const { return values_.at(i).as_int(); }
  const CallContext& context() const { return context_; }

 private:
  host::Items values_;
  CallContext context_;
};

struct Tool {
  std::string name;
  std::string description;
  std::vector<Param> params;
  ResultType result;
  std::function<host::Value(const Arguments&)> function;
  // Whether its calls look at the client's roots: such a call learns them (or why it cannot)
  // before it takes a worker.
  bool asks_roots = false;
};

// {"type": "object", "properties": {...}, "required": [...]} from the parameters: names in
// order, a JSON type per declared type, defaults, and every parameter without a default
// required.
host::Value input_schema(const Tool& tool);

// Binds a call's arguments (a dict of name to value) to the parameters, filling in
// defaults, with the host's TypeError texts for a bad call: an unknown name, a missing
// required one, a value of the wrong type.
Arguments bind_arguments(const Tool& tool, const host::Value& arguments, CallContext context = {});

// TypeError when `result` is not what the tool declares it returns.
void check_result(const Tool& tool, const host::Value& result);

}  // namespace zolmo::mcp
