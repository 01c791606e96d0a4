/*
 * Turns a conversation or a listing call into a provider's HTTP requests, and its JSON answers
 * into plain results. resolve_endpoint checks the address and key first; exchange then sends, and
 * the Answer it returns raises the error for a bad status, a body that is not JSON or a shape the
 * readers cannot use. Each provider has its own body builder and reply reader, both chosen in
 * chat. Configured keys are taken out of chat bodies before sending, and out of replies, names and
 * error details before these are handed on. ChatClient keeps the address and key it was built
 * with, while a listing resolves them at each call.
 */
#include "genai/providers.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "genai/http_client.h"
#include "genai/key_redaction.h"
#include "host/convert.h"
#include "host/errors.h"
#include "host/json.h"
#include "host/text.h"

namespace zolmo::genai {

namespace {

using host::Value;
using Role = ChatMessage::Role;

constexpr long kDefaultChatTimeoutSeconds = 300;
constexpr long kListTimeoutSeconds = 30;
// Counted in bytes, before the "..." is added, so a shortened detail may reach 303.
constexpr std::size_t kMessageDetailLimit = 300;
// Gemini lists models page by page; no provider offers more than a few hundred.
constexpr int kMaxModelPages = 50;

// One row of constants per provider. The views point at string literals, so they stay valid for
// the whole run and can be returned to callers without a copy.
struct ProviderSettings {
  std::string_view value;
  std::string_view label;
  std::string_view default_model;
  const char* key_variable;  // nullptr: the provider takes no key
  const char* address_variable;
  std::string_view default_address;
};

const ProviderSettings& settings(LLMProvider provider) {
  static constexpr ProviderSettings kOpenAI{"openai", "OpenAI", "gpt-5", OPENAI_KEY_VARIABLE, "OPENAI_BASE_URL",
                                            "https://api.openai.com/v1"};
  static constexpr ProviderSettings kGemini{"google", "Gemini", "gemini-2.5-flash", GEMINI_KEY_VARIABLE,
                                            "GEMINI_BASE_URL", "https://generativelanguage.googleapis.com/v1beta"};
  static constexpr ProviderSettings kOllama{"ollama", "Ollama", "llama3.1", nullptr, "OLLAMA_HOST",
                                            "http://127.0.0.1:11434"};
  // Ollama leaves the switch by break, so that the function returns on every path while the
  // compiler can still warn about an enumerator without a case.
  switch (provider) {
    case LLMProvider::OPENAI:
      return kOpenAI;
    case LLMProvider::GOOGLE:
      return kGemini;
    case LLMProvider::OLLAMA:
      break;
  }
  return kOllama;
}

// An environment setting; an empty one counts as unset.
std::optional<std::string> environment(const char* name) {
  // The pointer belongs to the environment and a later change to it may invalidate it, hence the
  // copy returned below.
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// Read at each request, so a changed variable counts from the next one on. A value out of range is
// an error and not clamped: "86400" is taken, "0" and "86401" are refused.
long chat_timeout_seconds() {
  std::optional<std::string> text = environment("ZOLMO_GENAI_TIMEOUT");
  if (!text) return kDefaultChatTimeoutSeconds;
  // Stays empty both for text that is no number and for one that overflows, so the single check
  // below refuses both with the same message.
  std::optional<std::int64_t> seconds;
  try {
    seconds = host::parse_int(*text);
  } catch (const host::OverflowError&) {
    // Beyond 64 bits is as far out of range as any other number above the limit.
  }
  if (!seconds || *seconds <= 0 || *seconds > 86400) {
    throw host::ValueError("ZOLMO_GENAI_TIMEOUT must be a whole number of seconds from 1 to 86400, not '" +
                           *text + "'");
  }
  // The check above leaves 1 to 86400, which fits a long even where that has 32 bits.
  return static_cast<long>(*seconds);
}

// A listing is a short request: 30 seconds at most, less where a chat may take less.
long listing_timeout_seconds() { return std::min(kListTimeoutSeconds, chat_timeout_seconds()); }

// Where a provider is reached and the key it takes.
struct Endpoint {
  LLMProvider provider;
  std::string base_url;
  std::optional<std::string> key;
};

// OLLAMA_HOST is often written as the server's own listen address, "host:port"; the other
// providers' addresses are URLs, and one without a scheme is refused as such rather than
// taken for plain http.
std::string with_scheme(LLMProvider provider, std::string address) {
  if (provider == LLMProvider::OLLAMA && address.find("://") == std::string::npos) address = "http://" + address;
  return address;
}

// Without the cast, bytes from 0x80 up would be negative where char is signed, and every non-ASCII
// character would count as a control byte.
bool is_control_byte(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// The checks run in order: the address parses, it has no fragment, the key is set, the key fits a
// header line, and the key may travel to that host. Nothing is sent here, so a failure leaves
// nothing behind.
Endpoint resolve_endpoint(LLMProvider provider) {
  const ProviderSettings& s = settings(provider);
  Endpoint endpoint{provider,
                    with_scheme(provider, environment(s.address_variable).value_or(std::string(s.default_address))),
                    std::nullopt};
  while (endpoint.base_url.ends_with('/')) endpoint.base_url.pop_back();
  UrlParts parts;
  try {
    parts = parse_url(endpoint.base_url);
  } catch (const host::ValueError& e) {
    // The parser does not know where the address came from, so its text is put behind the name of
    // the variable the user has to change.
    throw host::ValueError(std::string(s.address_variable) + " is " + e.text());
  }
  // What follows a "#" never reaches the server: the paths built on the address would be
  // cut off there ("/v1#x/models" asks for "/v1"). The fragment is not shown: it may be a key.
  if (endpoint.base_url.find('#') != std::string::npos) {
    throw host::ValueError(std::string(s.address_variable) +
                           " holds a fragment (a '#' and what follows it), which would cut off every address built "
                           "on it: set it to the provider's address without one");
  }
  // A provider without a key leaves here with an empty key, which later means no key header. The
  // plain http rule below does not apply to it, so Ollama may run on another machine over http.
  if (!s.key_variable) return endpoint;
  endpoint.key = environment(s.key_variable);
  if (!endpoint.key) {
    throw host::RuntimeError(std::string(s.key_variable) + " is not set: " + std::string(s.label) +
                             " needs an API key in that environment variable");
  }
  // The key goes into a header line: a line break in it would start header lines of its own.
  if (std::any_of(endpoint.key->begin(), endpoint.key->end(), is_control_byte)) {
    throw host::ValueError(std::string(s.key_variable) + " holds a control character (a line break, a tab, ...): " +
                           "an API key is one line of printable characters; set it again without them");
  }
  // Uses the parsed host and not a search in the address text, so a loopback name elsewhere in the
  // address, such as in its path, does not count.
  if (parts.scheme == "http" && !is_loopback_host(parts.host)) {
    throw host::ValueError("refusing to send the " + std::string(s.label) + " API key over plain http to " +
                           parts.host + ": set " + s.address_variable +
                           " to an https address, or to a loopback address for a server on this machine");
  }
  return endpoint;
}

// Builds the header lines of one request. The content headers go only with a body, so listings do
// not have them.
std::vector<std::string> request_headers(const Endpoint& endpoint, bool with_body) {
  std::vector<std::string> headers = {"Accept: application/json"};
  // Without "Expect:" libcurl would wait for a go-ahead before sending a large body.
  if (with_body) headers.insert(headers.end(), {"Content-Type: application/json", "Expect:"});
  // Gemini takes the key in a header of its own, the other provider with a key as a bearer token.
  // Neither puts it in the URL, which is logged for chats.
  if (endpoint.key) {
    headers.push_back(endpoint.provider == LLMProvider::GOOGLE ? "x-goog-api-key: " + *endpoint.key
                                                               : "Authorization: Bearer " + *endpoint.key);
  }
  return headers;
}

// Provider text as one line of bounded length, so that every message stays one line.
std::string one_line(std::string_view text) {
  std::string line;
  // Remembers a run of blanks without writing it. The space is written only when another character
  // follows, so "a \n\t b" becomes "a b" whatever the length of the run.
  bool blank = false;
  for (char c : host::strip(text)) {
    bool is_blank = c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\v';
    if (is_blank) {
      blank = true;
      continue;
    }
    if (blank && !line.empty()) line += ' ';
    blank = false;
    line += c;
  }
  if (line.size() > kMessageDetailLimit) {
    // line[cut] is the first byte to be dropped. While it is a UTF-8 continuation byte, the cut
    // would split a character, so it moves back: with a three-byte character at 299 to 301, cut
    // goes from 300 to 299 and the character is dropped whole.
    std::size_t cut = kMessageDetailLimit;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
    line = line.substr(0, cut) + "...";
  }
  return line;
}

// The keys of every provider that has one set, and the endpoint's own: whatever a provider
// writes may echo any of them.
std::vector<std::string> keys_to_hide(const Endpoint& endpoint) {
  std::vector<std::string> keys = configured_keys();
  // A client keeps its key from construction, so by now it may differ from the one that is set. A
  // key listed twice does no harm to the search.
  if (endpoint.key) keys.push_back(*endpoint.key);
  return keys;
}

// Gives nullptr for a missing key and also for a value that is no object, so the readers can walk
// an answer of unexpected shape step by step without an exception.
const Value* member(const Value& v, std::string_view key) { return v.is_dict() ? v.find(key) : nullptr; }

// Accepts nullptr so that it can follow member directly. The result points into the parsed answer,
// which has to outlive it.
const Value* first_item(const Value* v) {
  return v && v->is_list() && !v->items().empty() ? &v->items().front() : nullptr;
}

// A count that is missing or not an integer is reported as absent; it is not worth failing a reply
// whose text is good.
std::optional<std::int64_t> count(const Value* v) {
  if (v && v->is_int()) return v->as_int();
  return std::nullopt;
}

// What an error answer says about itself: {"error": {"message": ...}}, {"error": "..."}, or
// the body as it is.
std::string error_detail(const std::string& body) {
  // A proxy or a wrong address often answers with HTML or plain text. Such a body fails to parse
  // and is handed back whole; fail shortens it.
  try {
    Value parsed = host::json_loads(body);
    const Value* error = member(parsed, "error");
    if (const Value* message = error ? member(*error, "message") : nullptr; message && message->is_str()) {
      return message->as_str();
    }
    if (error && error->is_str()) return error->as_str();
  } catch (const host::Exception&) {
  }
  return body.empty() ? "(empty answer)" : body;
}

// The response with the endpoint it came from, so that each error can name the provider and hide
// its key. The endpoint is held by reference and must outlive the Answer; callers keep it in a
// local or a parameter.
class Answer {
 public:
  Answer(const Endpoint& endpoint, HttpResponse response) : endpoint_(endpoint), response_(std::move(response)) {}

  // The JSON of a successful answer; RuntimeError for an error status or a body that is not JSON.
  Value json() const {
    // The status comes before the parse, so that an error page gives its status and not a
    // complaint about JSON. Redirect statuses count as errors too.
    if (response_.status < 200 || response_.status > 299) fail("", error_detail(response_.body));
    try {
      return host::json_loads(response_.body);
    } catch (const host::Exception&) {
      // fail does not return, which is why no value is needed after the handler.
      fail(" with a body that is not JSON", response_.body.empty() ? "(empty answer)" : response_.body);
    }
  }

  // "<Provider> answered HTTP <status><how>: <detail>", the detail as one short line.
  [[noreturn]] void fail(std::string_view how, std::string_view detail = {}) const {
    std::string message = std::string(settings(endpoint_.provider).label) + " answered HTTP " +
                          std::to_string(response_.status) + std::string(how);
    // Keys are taken out before the text is folded and shortened: a key cut in two at the length
    // limit might no longer be recognised and part of it would be shown.
    if (!detail.empty()) message += ": " + one_line(redact(detail, keys_to_hide(endpoint_)));
    throw host::RuntimeError(message);
  }

 private:
  const Endpoint& endpoint_;
  HttpResponse response_;
};

// An empty json_body means a request without a body, as the listings make it. A chat body is a
// JSON object and so never empty. The status is not looked at here; that is left to Answer::json.
Answer exchange(const Endpoint& endpoint, const std::string& url, const std::string& json_body, long timeout_seconds,
               std::stop_token stop = {}) {
  HttpRequest request{url, json_body, request_headers(endpoint, !json_body.empty()), timeout_seconds, std::move(stop)};
  return Answer(endpoint, send_request(request, settings(endpoint.provider).label));
}

Value record(std::initializer_list<std::pair<Value, Value>> entries) { return Value::dict(entries); }

// ---- request bodies ----

Value openai_content(const ChatMessage& message) {
  // Text alone goes as a plain string, the form that servers copying this interface are likeliest
  // to accept. With images the content is a list, the text first and then one part per image.
  if (message.images.empty()) return Value(message.text);
  Value parts = Value::list({record({{"type", "text"}, {"text", message.text}})});
  for (const Image& image : message.images) {
    // The image travels inside the request as a data URL, for example
    // "data:image/png;base64,AAAA", so nothing has to be hosted for the provider to fetch.
    Value url = record({{"url", "data:" + image.mime_type + ";base64," + image.base64}});
    parts.list_items().push_back(record({{"type", "image_url"}, {"image_url", url}}));
  }
  return parts;
}

// Used for Ollama as well, which takes the same three role names.
std::string_view openai_role(Role role) {
  switch (role) {
    case Role::SYSTEM:
      return "system";
    case Role::USER:
      return "user";
    case Role::ASSISTANT:
      break;
  }
  return "assistant";
}

Value openai_body(const std::string& model, const std::vector<ChatMessage>& messages) {
  Value list = Value::list();
  for (const ChatMessage& m : messages) {
    list.list_items().push_back(record({{"role", openai_role(m.role)}, {"content", openai_content(m)}}));
  }
  return record({{"model", model}, {"messages", list}});
}

// Images sit beside the text as bare base64 strings, so the media type is not sent. The key is
// added only when there are images.
Value ollama_body(const std::string& model, const std::vector<ChatMessage>& messages) {
  Value list = Value::list();
  for (const ChatMessage& m : messages) {
    Value entry = record({{"role", openai_role(m.role)}, {"content", m.text}});
    if (!m.images.empty()) {
      Value images = Value::list();
      for (const Image& image : m.images) images.list_items().push_back(Value(image.base64));
      entry.as_dict().set("images", images);
    }
    list.list_items().push_back(entry);
  }
  // Ollama streams by default, as a series of JSON objects. Answer::json parses the body as a
  // single document, so streaming has to be off.
  return record({{"model", model}, {"messages", list}, {"stream", false}});
}

Value gemini_parts(const ChatMessage& message) {
  Value parts = Value::list({record({{"text", message.text}})});
  for (const Image& image : message.images) {
    Value data = record({{"mimeType", image.mime_type}, {"data", image.base64}});
    parts.list_items().push_back(record({{"inlineData", data}}));
  }
  return parts;
}

// The conversation has only user and model turns here; system messages are taken out wherever they
// stand and joined in order. System "A", user "B", system "C" give the instruction "A\n\nC" and
// one turn, "B". The model name is absent because it goes into the URL.
Value gemini_body(const std::vector<ChatMessage>& messages) {
  std::string system;
  Value contents = Value::list();
  for (const ChatMessage& m : messages) {
    if (m.role == Role::SYSTEM) {
      system += (system.empty() ? "" : "\n\n") + m.text;
    } else {
      contents.list_items().push_back(
          record({{"role", m.role == Role::USER ? "user" : "model"}, {"parts", gemini_parts(m)}}));
    }
  }
  Value body = Value::dict();
  // Left out when there is no system text, rather than sent with an empty part.
  if (!system.empty()) body.as_dict().set("systemInstruction", record({{"parts", Value::list({record({{"text", system}})})}}));
  body.as_dict().set("contents", contents);
  return body;
}

// ---- replies ----

std::string joined_text(const Value* parts) {
  std::string text;
  // Empty text is the answer for a missing or odd value; the callers turn it into an error that
  // gives the stop reason.
  if (!parts || !parts->is_list()) return text;
  for (const Value& part : parts->items()) {
    const Value* piece = member(part, "text");
    const Value* thought = member(part, "thought");
    // Parts marked as thought hold the model's reasoning and not its answer. Pieces are joined
    // without a separator, since they are fragments of one text.
    if (piece && piece->is_str() && !(thought && thought->truthy())) text += piece->as_str();
  }
  return text;
}

std::string reason_suffix(const Value* reason) {
  return reason && reason->is_str() ? " (" + reason->as_str() + ")" : "";
}

// The finish reason of a reply stopped at the provider's length limit, else nothing.
std::optional<std::string> cut_off_by(const Value* reason, std::string_view length_limit) {
  // Only the provider's own limit word counts. For OpenAI "length" gives a value, while "stop"
  // gives none, so callers can test for a cut-off without knowing each provider's words.
  if (reason && reason->is_str() && reason->as_str() == length_limit) return reason->as_str();
  return std::nullopt;
}

ChatReply openai_reply(const Answer& answer, const Value& json) {
  const Value* choice = first_item(member(json, "choices"));
  const Value* message = choice ? member(*choice, "message") : nullptr;
  const Value* content = message ? member(*message, "content") : nullptr;
  // Content is normally a string, but a list of parts is read too. Null or any other type ends as
  // empty text and fails below.
  std::string text = content && content->is_str() ? content->as_str() : joined_text(content);
  // Text is required even with status 200. A filtered reply gives "OpenAI answered HTTP 200
  // without model text (content_filter)".
  if (text.empty()) answer.fail(" without model text" + reason_suffix(choice ? member(*choice, "finish_reason") : nullptr));
  const Value* usage = member(json, "usage");
  return {text, count(usage ? member(*usage, "prompt_tokens") : nullptr),
          count(usage ? member(*usage, "completion_tokens") : nullptr),
          cut_off_by(choice ? member(*choice, "finish_reason") : nullptr, "length")};
}

ChatReply gemini_reply(const Answer& answer, const Value& json) {
  const Value* candidate = first_item(member(json, "candidates"));
  const Value* content = candidate ? member(*candidate, "content") : nullptr;
  std::string text = joined_text(content ? member(*content, "parts") : nullptr);
  if (text.empty()) {
    const Value* feedback = member(json, "promptFeedback");
    // A prompt that was blocked has no candidate at all, and its reason then stands in
    // promptFeedback. When there is a candidate only its finishReason is used, even if it is
    // missing.
    const Value* reason = candidate ? member(*candidate, "finishReason") : feedback ? member(*feedback, "blockReason") : nullptr;
    answer.fail(" without model text" + reason_suffix(reason));
  }
  const Value* usage = member(json, "usageMetadata");
  return {text, count(usage ? member(*usage, "promptTokenCount") : nullptr),
          count(usage ? member(*usage, "candidatesTokenCount") : nullptr),
          cut_off_by(candidate ? member(*candidate, "finishReason") : nullptr, "MAX_TOKENS")};
}

ChatReply ollama_reply(const Answer& answer, const Value& json) {
  const Value* message = member(json, "message");
  const Value* content = message ? member(*message, "content") : nullptr;
  // The content must be a string here; lists of parts are not read for Ollama. The counts and the
  // stop reason are at the top level of the answer, beside the message.
  if (!content || !content->is_str() || content->as_str().empty()) {
    answer.fail(" without model text" + reason_suffix(member(json, "done_reason")));
  }
  return {content->as_str(), count(member(json, "prompt_eval_count")), count(member(json, "eval_count")),
          cut_off_by(member(json, "done_reason"), "length")};
}

// ---- listings ----

std::vector<std::string> names_in(const Answer& answer, const Value& json, std::string_view list_key,
                                  std::string_view name_key) {
  const Value* entries = member(json, list_key);
  // A missing list means the address answers something other than a listing, so it is an error. An
  // empty list is valid, and single entries without a name are skipped.
  if (!entries || !entries->is_list()) answer.fail(" without a model list");
  std::vector<std::string> names;
  for (const Value& entry : entries->items()) {
    const Value* name = member(entry, name_key);
    if (name && name->is_str()) names.push_back(name->as_str());
  }
  return names;
}

// Gemini names its models "models/<name>"; people and the other calls use the bare name.
std::string without_models_prefix(const std::string& name) {
  // 7 is the length of "models/", so "models/gemini-2.5-flash" becomes "gemini-2.5-flash". A name
  // without the prefix passes unchanged.
  return name.starts_with("models/") ? name.substr(7) : name;
}

bool offers_chat(const Value& gemini_model) {
  const Value* methods = member(gemini_model, "supportedGenerationMethods");
  // A model that does not say what it supports is kept. One whose list lacks generateContent, such
  // as an embedding model, is dropped.
  if (!methods || !methods->is_list()) return true;
  const host::Items& items = methods->items();
  return std::find(items.begin(), items.end(), Value("generateContent")) != items.end();
}

std::vector<std::string> gemini_names(const Endpoint& endpoint) {
  std::vector<std::string> names;
  std::string page_token;
  // The limit ends the loop even if the server hands out tokens forever. The timeout applies to
  // each page, so a full run may take up to 50 times 30, or 1500 seconds.
  for (int page = 0; page < kMaxModelPages; ++page) {
    std::string url = endpoint.base_url + "/models?pageSize=1000";
    // The token is the server's own text and may hold characters such as "&" or "+", which would
    // change the query if they were not escaped.
    if (!page_token.empty()) url += "&pageToken=" + url_escape(page_token);
    Answer answer = exchange(endpoint, url, "", listing_timeout_seconds());
    Value json = answer.json();
    // An empty page leaves its list out altogether.
    const Value* models = member(json, "models");
    if (!json.is_dict() || (models && !models->is_list())) answer.fail(" without a model list");
    // With no list the loop runs over an empty Items. The conditional makes a temporary, which the
    // range-based for keeps alive until the loop ends.
    for (const Value& model : models ? models->items() : host::Items()) {
      const Value* name = member(model, "name");
      if (name && name->is_str() && offers_chat(model)) names.push_back(without_models_prefix(name->as_str()));
    }
    const Value* next = member(json, "nextPageToken");
    if (!next || !next->is_str() || next->as_str().empty()) break;
    page_token = next->as_str();
  }
  return names;
}

// Gives the names as the provider sent them, keys not yet taken out; model_names does that for all
// providers in one place.
std::vector<std::string> listed_names(const Endpoint& endpoint) {
  switch (endpoint.provider) {
    case LLMProvider::OPENAI: {
      Answer answer = exchange(endpoint, endpoint.base_url + "/models", "", listing_timeout_seconds());
      // The parsed JSON is a temporary that lives until the end of this statement. That is enough,
      // as names_in returns copies of the names.
      return names_in(answer, answer.json(), "data", "id");
    }
    case LLMProvider::GOOGLE:
      return gemini_names(endpoint);
    case LLMProvider::OLLAMA:
      break;
  }
  Answer answer = exchange(endpoint, endpoint.base_url + "/api/tags", "", listing_timeout_seconds());
  return names_in(answer, answer.json(), "models", "name");
}

std::vector<std::string> model_names(LLMProvider provider) {
  Endpoint endpoint = resolve_endpoint(provider);
  std::vector<std::string> names = listed_names(endpoint);
  const std::vector<std::string> keys = keys_to_hide(endpoint);
  for (std::string& name : names) name = redact(name, keys);
  return names;
}

// Filters, sorts and removes duplicates after the names are redacted, so the prefix is compared
// with what the caller will see. The comparison minds letter case, and an empty prefix filters
// nothing.
std::vector<std::string> listing(LLMProvider provider, const std::optional<std::string>& prefix) {
  std::vector<std::string> names = model_names(provider);
  if (prefix && !prefix->empty()) {
    std::erase_if(names, [&](const std::string& name) { return !name.starts_with(*prefix); });
  }
  // The sort must come first: unique removes only equal neighbours.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  host::logging::get_logger("zolmo.genai._strategy_base").debug([&] {
    return std::string(settings(provider).label) + " lists " + std::to_string(names.size()) + " models";
  });
  return names;
}

}  // namespace

std::string_view provider_value(LLMProvider provider) { return settings(provider).value; }

std::string_view provider_label(LLMProvider provider) { return settings(provider).label; }

std::string_view default_model(LLMProvider provider) { return settings(provider).default_model; }

LLMProvider parse_provider(std::string_view text) {
  std::string name(host::strip(text));
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // signed char gives for non-ASCII bytes.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Tested apart because "gemini" is not in the settings table as a value: that provider's value
  // is "google".
  if (name == "gemini") return LLMProvider::GOOGLE;
  for (LLMProvider provider : LLM_PROVIDERS) {
    if (name == provider_value(provider)) return provider;
  }
  throw host::ValueError("Unsupported provider '" + std::string(text) +
                         "'. Expected one of: gemini, google, ollama, openai.");
}

// The address and key are fixed here, and later changes to their variables do not reach this
// client. The timeout is not kept and is read at each chat. The logger is held by reference and
// must outlive the client.
ChatClient::ChatClient(LLMProvider provider, std::string model, host::logging::Logger& log)
    : provider_(provider), model_(std::move(model)), log_(log) {
  Endpoint endpoint = resolve_endpoint(provider);
  base_url_ = std::move(endpoint.base_url);
  key_ = std::move(endpoint.key);
}

ChatReply ChatClient::chat(const std::vector<ChatMessage>& messages, std::stop_token stop) const {
  // Declared before the Answer, which refers to it, and so destroyed after it.
  Endpoint endpoint{provider_, base_url_, key_};
  std::string url;
  Value body;
  switch (provider_) {
    case LLMProvider::OPENAI:
      url = base_url_ + "/chat/completions";
      body = openai_body(model_, messages);
      break;
    case LLMProvider::GOOGLE: {
      // The name is one path segment, so it is escaped. The prefix is removed first, which makes
      // "models/x" and "x" the same model and keeps its slash from being escaped.
      url = base_url_ + "/models/" + url_escape(without_models_prefix(model_)) + ":generateContent";
      body = gemini_body(messages);
      break;
    }
    case LLMProvider::OLLAMA:
      url = base_url_ + "/api/chat";
      body = ollama_body(model_, messages);
      break;
  }
  // A prompt may quote whatever a file holds (an environment file, a .env, a reply shown
  // again), and a key travels only in its own provider's header, never in a body.
  std::string json_body = host::json_dumps(redact_texts(body, keys_to_hide(endpoint)));
  // Only sizes, the model and the shown form of the address are logged, not the conversation.
  log_.debug([&] {
    return "POST " + shown_address(url) + ": " + std::to_string(messages.size()) + " messages, " + std::to_string(json_body.size()) +
           " bytes for " + std::string(provider_label(provider_)) + " model " + model_;
  });
  // A steady clock is used because a correction of the system time during the request would
  // distort the duration.
  auto started = std::chrono::steady_clock::now();
  // The timeout is read before anything is sent, so a bad setting fails without a request.
  Answer answer = exchange(endpoint, url, json_body, chat_timeout_seconds(), std::move(stop));
  // Kept in a local because the readers follow pointers into it; the reply they return holds
  // copies.
  Value json = answer.json();
  ChatReply reply = provider_ == LLMProvider::OPENAI   ? openai_reply(answer, json)
                    : provider_ == LLMProvider::GOOGLE ? gemini_reply(answer, json)
                                                       : ollama_reply(answer, json);
  // Before the text is read, logged, written, returned or sent back in the next request.
  reply.text = redact(reply.text, keys_to_hide(endpoint));
  log_.debug([&] {
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    return std::string(provider_label(provider_)) + " answered in " + host::float_repr(took.count()) + " s with " +
           std::to_string(reply.text.size()) + " bytes of text";
  });
  return reply;
}

std::vector<std::string> list_openai_models(const std::optional<std::string>& prefix) {
  return listing(LLMProvider::OPENAI, prefix);
}

std::vector<std::string> list_gemini_models(const std::optional<std::string>& prefix) {
  return listing(LLMProvider::GOOGLE, prefix);
}

std::vector<std::string> list_ollama_models(const std::optional<std::string>& prefix) {
  return listing(LLMProvider::OLLAMA, prefix);
}

}  // namespace zolmo::genai
