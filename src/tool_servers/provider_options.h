// Provider names as agents give them ("Gemini ", "OLLAMA", nothing at all) made into the
// identifiers the generative package knows, and the model and provider options of one call
// of the package.
#pragma once

#include <optional>
#include <string>

namespace zolmo::_assist_tools {

// "Normalize supported LLM provider names."
// Nothing or "" gives DEFAULT_PROVIDER; otherwise the name trimmed and lower-cased must be
// "openai", "google", "gemini" (for "google") or "ollama", else ValueError "Unsupported
// provider '<name as given>'. Expected one of: gemini, google, ollama, openai.".
std::string _normalize_provider(const std::optional<std::string>& provider);

// The options a generative call takes; an absent one leaves the choice to the callee.
struct LlmKwargs {
  std::optional<std::string> model_name;
  std::optional<std::string> llm_provider;  // canonical: "openai", "google" or "ollama"
};

// "Build kwargs for generative helper calls."
// The model as given (blanks included) unless it is nothing or ""; the provider normalised
// unless it is nothing or "", so that an absent provider is not filled in with the default.
LlmKwargs _build_llm_kwargs(const std::optional<std::string>& llm_model = std::nullopt,
                            const std::optional<std::string>& provider = std::nullopt);

}  // namespace zolmo::_assist_tools
