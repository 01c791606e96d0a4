/*
 * Turns optional texts into call options, treating nothing and "" alike as not given before any
 * name is parsed.
 */
#include "tool_servers/provider_options.h"

#include "genai/providers.h"
#include "tool_servers/constants.h"

namespace zolmo::_assist_tools {

namespace {

// Python's test "neither None nor the empty string": blanks count as given.
bool given(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

std::string _normalize_provider(const std::optional<std::string>& provider) {
  if (!given(provider)) return std::string(tool_servers::DEFAULT_PROVIDER);
  // Parsing and converting back merges aliases: " Gemini " comes out as "google". An unknown name
  // ends in the parser's ValueError.
  return std::string(genai::provider_value(genai::parse_provider(*provider)));
}

LlmKwargs _build_llm_kwargs(const std::optional<std::string>& llm_model, const std::optional<std::string>& provider) {
  LlmKwargs kwargs;
  if (given(llm_model)) kwargs.model_name = *llm_model;
  // Without this test an absent provider would become the default.
  if (given(provider)) kwargs.llm_provider = _normalize_provider(provider);
  return kwargs;
}

}  // namespace zolmo::_assist_tools
