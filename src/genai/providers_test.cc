/*
 * Checks that provider names are read without regard to case and outer blanks, and that the enum
 * order gives the expected identifiers. It needs no environment or network.
 */
#include "genai/providers.h"

#include <gtest/gtest.h>

#include "host/errors.h"

namespace zolmo::genai {
namespace {

TEST(Providers, NamesAreReadLooselyAndGeminiMeansGoogle) {
  const std::pair<const char*, LLMProvider> accepted[] = {{"openai", LLMProvider::OPENAI},
                                                          {" Gemini ", LLMProvider::GOOGLE},
                                                          {"google", LLMProvider::GOOGLE},
                                                          {"OLLAMA", LLMProvider::OLLAMA}};
  for (const auto& [text, provider] : accepted) EXPECT_EQ(parse_provider(text), provider) << text;
  // Blanks are dropped only at the ends, so "open ai" stays unknown, and blank text does not fall
  // back to a default.
  for (const char* refused : {"", "  ", "anthropic", "open ai"}) EXPECT_THROW(parse_provider(refused), host::ValueError) << refused;
  std::vector<std::string_view> values;
  for (LLMProvider provider : LLM_PROVIDERS) values.push_back(provider_value(provider));
  EXPECT_EQ(values, (std::vector<std::string_view>{"openai", "google", "ollama"}));
}

}  // namespace
}  // namespace zolmo::genai
