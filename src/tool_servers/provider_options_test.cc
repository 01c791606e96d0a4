/*
 * Runs tables of provider and model texts through the two functions and compares the results, with
 * refusals checked by message or by type. The rows keep apart three inputs that are easily
 * confused: nothing, the empty string and blanks.
 */
#include "tool_servers/provider_options.h"

#include <gtest/gtest.h>

#include "host/errors.h"

namespace zolmo::_assist_tools {
namespace {

// Catches ValueError alone; an accepted name gives "no error", which fails the comparison with a
// message.
std::string refusal(const std::optional<std::string>& provider) {
  try {
    _normalize_provider(provider);
  } catch (const host::ValueError& e) {
    return e.text();
  }
  return "no error";
}

TEST(ProviderOptions, ProviderNamesNormaliseOrAreRefusedAsGiven) {
  struct Row {
    std::optional<std::string> provider;
    const char* canonical;
  };
  const Row rows[] = {
      {std::nullopt, "openai"}, {"", "openai"},           {"openai", "openai"},
      {"google", "google"},     {"gemini", "google"},     {" Gemini ", "google"},
      {"OLLAMA", "ollama"},     {"\u3000ollama\n", "ollama"},  // Unicode white space
  };
  for (const Row& row : rows) EXPECT_EQ(_normalize_provider(row.provider), row.canonical) << row.provider.value_or("None");

  // Blanks are not the empty string, so they reach the parser and are refused instead of giving
  // the default. The message quotes the name untrimmed.
  EXPECT_EQ(refusal("   "), "Unsupported provider '   '. Expected one of: gemini, google, ollama, openai.");
  EXPECT_EQ(refusal("Anthropic "), "Unsupported provider 'Anthropic '. Expected one of: gemini, google, ollama, openai.");
}

TEST(ProviderOptions, OnlyWhatWasGivenBecomesAnOption) {
  struct Row {
    std::optional<std::string> llm_model;
    std::optional<std::string> provider;
    std::optional<std::string> model_name;
    std::optional<std::string> llm_provider;
  };
  // The first two columns are the input, the last two the expected options.
  const Row rows[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"", "", std::nullopt, std::nullopt},
      {"gpt-5", std::nullopt, "gpt-5", std::nullopt},
      {std::nullopt, "gemini", std::nullopt, "google"},
      {"gpt-5", "OPENAI", "gpt-5", "openai"},
      {"  ", std::nullopt, "  ", std::nullopt},  // a model of blanks is passed on as given
  };
  for (const Row& row : rows) {
    LlmKwargs kwargs = _build_llm_kwargs(row.llm_model, row.provider);
    // Optionals are compared, so an absent option differs from one holding an empty string.
    EXPECT_EQ(kwargs.model_name, row.model_name) << row.llm_model.value_or("None");
    EXPECT_EQ(kwargs.llm_provider, row.llm_provider) << row.provider.value_or("None");
  }
  // A blank provider counts as given and is refused here too.
  EXPECT_THROW(_build_llm_kwargs("gpt-5", " "), host::ValueError);
  EXPECT_THROW(_build_llm_kwargs(std::nullopt, "mistral"), host::ValueError);
}

}  // namespace
}  // namespace zolmo::_assist_tools
