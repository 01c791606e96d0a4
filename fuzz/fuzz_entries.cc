/*
 * Runs fuzz bytes through the frontend: run_entry views them as text without copying, hands them
 * to the chosen entry and swallows host exceptions alone, so that whatever else escapes reaches
 * the fuzzer.
 */
#include "fuzz/fuzz_entries.h"

#include <optional>

#include "frontend/compiler.h"
#include "frontend/data_parser.h"
#include "frontend/lexer.h"
#include "frontend/model_parser.h"
#include "host/errors.h"

namespace zolmo::fuzz {

void parse_model(std::string_view text) { frontend::OPLParser().parse(frontend::OPLLexer().tokenize(text)); }

void parse_data(std::string_view text) {
  frontend::OPLDataParser().parse(frontend::OPLDataLexer().tokenize(text));
}

void compile(std::string_view input) {
  std::string_view model = input;
  std::optional<std::string_view> data;
  // The first separator divides the input: "M\n%%data%%\nD" compiles model "M" with data "D", and
  // a second separator would stay inside the data.
  if (std::size_t at = input.find(kDataSeparator); at != std::string_view::npos) {
    model = input.substr(0, at);
    data = input.substr(at + kDataSeparator.size());
  }
  frontend::CompileOptions options;
  options.size_limit = frontend::SizeLimit::given(kCompileSizeLimit);
  frontend::OPLCompiler().compile_model(model, data, "scipy", options);
}

int run_entry(Entry entry, const std::uint8_t* data, std::size_t size) {
  try {
    entry(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const host::Exception&) {
  }
  return 0;
}

}  // namespace zolmo::fuzz
