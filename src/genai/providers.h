// The language-model providers: which ones there are, where each is reached and with which
// key, one chat request in each provider's own format, and the providers' model lists.
//
// Settings come from the environment, read at every call:
//   OPENAI_API_KEY, OPENAI_BASE_URL (default https://api.openai.com/v1)
//   GEMINI_API_KEY, GEMINI_BASE_URL (default https://generativelanguage.googleapis.com/v1beta)
//   OLLAMA_HOST (default http://127.0.0.1:11434; "host:port" without a scheme means http)
//   ZOLMO_GENAI_TIMEOUT: seconds a chat request may take (default 300; listings take at
//   most 30)
// A key travels only in its own provider's request header, only over https or to a
// loopback address; a key holding a control character is refused, since it would end its
// header line. It is never logged, shown, stored or put into a message, and every text a
// request body carries (a prompt quoting a file, a reply shown again) has every configured
// key taken out, as every text a provider sends has (key_redaction.h). An address with a
// fragment ("#...") is refused: every address built on it would end at the fragment.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "host/logging.h"

namespace zolmo::genai {

enum class LLMProvider { OPENAI, GOOGLE, OLLAMA };

// The providers in their fixed order.
inline constexpr std::array<LLMProvider, 3> LLM_PROVIDERS = {LLMProvider::OPENAI, LLMProvider::GOOGLE,
                                                             LLMProvider::OLLAMA};

// "openai", "google", "ollama".
std::string_view provider_value(LLMProvider provider);
// "OpenAI", "Gemini", "Ollama": how messages name the provider.
std::string_view provider_label(LLMProvider provider);
// A provider identifier with surrounding blanks and any letter case, "gemini" standing for
// "google"; ValueError naming the accepted names otherwise.
LLMProvider parse_provider(std::string_view text);
// The model used when the caller names none.
std::string_view default_model(LLMProvider provider);

struct Image {
  std::string mime_type;  // "image/png", ...
  std::string base64;
};

struct ChatMessage {
  enum class Role { SYSTEM, USER, ASSISTANT };
  Role role;
  std::string text;
  std::vector<Image> images;  // user messages only
};

struct ChatReply {
  std::string text;
  // As the provider reports them; absent when it reports none.
  std::optional<std::int64_t> prompt_tokens;
  std::optional<std::int64_t> completion_tokens;
  // The reason the provider gives for stopping the text at its length limit ("length",
  // "MAX_TOKENS"); absent for a reply that ended by itself.
  std::optional<std::string> cut_off;
};

// Chat requests to one model of one provider. Construction resolves the address and the key
// from the environment and refuses what cannot be sent safely, before anything is sent:
// RuntimeError when the provider's key is not set, ValueError for an address that is not
// http or https, that has a fragment, or that would carry a key over plain http to another
// machine.
class ChatClient {
 public:
  ChatClient(LLMProvider provider, std::string model, host::logging::Logger& log);

  LLMProvider provider() const { return provider_; }
  const std::string& model() const { return model_; }

  // One request with the whole conversation; the reply's text. RuntimeError naming the
  // provider and the HTTP status for an error answer, an answer that is not JSON or one
  // that holds no text; the transport errors of send_request, also when `stop` abandons it.
  ChatReply chat(const std::vector<ChatMessage>& messages, std::stop_token stop = {}) const;

 private:
  LLMProvider provider_;
  std::string model_;
  host::logging::Logger& log_;
  std::string base_url_;
  std::optional<std::string> key_;
};

// The model names a provider offers, sorted; with a non-empty prefix only the names that
// start with it. Errors as for ChatClient.
std::vector<std::string> list_openai_models(const std::optional<std::string>& prefix = std::nullopt);
std::vector<std::string> list_gemini_models(const std::optional<std::string>& prefix = std::nullopt);
std::vector<std::string> list_ollama_models(const std::optional<std::string>& prefix = std::nullopt);

}  // namespace zolmo::genai
