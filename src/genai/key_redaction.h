// The providers' API keys as the environment holds them, and the one way they are taken out
// of every text that leaves the system: request bodies, provider replies, the package's
// records and messages, what the tool servers send and log, what the command line prints.
// A key is taken out whole, as a quote of its first 6 characters (for keys of 8 or more)
// and as any run of 12 or more of its characters (for keys of 16 or more), so that a quote
// cut at either end or masked in the middle goes too.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "host/value.h"

namespace zolmo::genai {

// The environment variables that hold the providers' keys (Ollama takes none).
inline constexpr const char* OPENAI_KEY_VARIABLE = "OPENAI_API_KEY";
inline constexpr const char* GEMINI_KEY_VARIABLE = "GEMINI_API_KEY";
inline constexpr std::array<std::string_view, 2> KEY_VARIABLES = {OPENAI_KEY_VARIABLE, GEMINI_KEY_VARIABLE};

// Whether the environment entry "NAME=value" sets one of them: what a process that needs
// no key is started without.
inline bool sets_key_variable(std::string_view entry) {
  for (std::string_view name : KEY_VARIABLES) {
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') return true;
  }
  return false;
}

// The keys set in the environment now (an empty setting is none).
std::vector<std::string> configured_keys();

// `text` with every quote of one of `keys` (above) replaced by "[redacted]"; quotes that
// overlap or touch become one, and no replacement is searched again.
std::string redact(std::string_view text, const std::vector<std::string>& keys);

// `value` with every text in it, a record's keys too, passed through redact(); the bytes of
// images (under "image_url", "images" or "inlineData") are left as they are, as no text of
// ours is in them and a short key could match a run of their base64 by chance.
host::Value redact_texts(const host::Value& value, const std::vector<std::string>& keys);

// The two above with the configured keys.
std::string without_configured_keys(std::string_view text);
host::Value texts_without_configured_keys(const host::Value& value);

}  // namespace zolmo::genai
