// One HTTP exchange with a language-model provider, over libcurl. Safe to call from any
// thread: each call owns its handle, and the library is initialised once.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zolmo::genai {

struct HttpRequest {
  std::string url;
  std::string json_body;  // empty: a GET; otherwise a POST of this JSON text
  // Header lines. Those that carry an API key must never reach a log or a message; this
  // layer writes no header anywhere but onto the wire.
  std::vector<std::string> headers;
  long timeout_seconds = 60;
  // Once stop is requested the exchange is abandoned, within about a second.
  std::stop_token stop;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Sends the request and returns the provider's answer, whatever its HTTP status. `service`
// names the far end in messages ("OpenAI"). Raises ConnectionError when the address cannot
// be reached, TimeoutError when no whole answer came in time, RuntimeError when the request
// was cancelled, OSError for other transport failures. Redirects are not followed, so a key never travels to a second address.
HttpResponse send_request(const HttpRequest& request, std::string_view service);

struct UrlParts {
  std::string scheme;  // "http" or "https"
  std::string host;    // as written, IPv6 addresses in brackets
};

// The scheme and host of an absolute http or https address; ValueError for anything else.
UrlParts parse_url(const std::string& url);

// `text` with every byte but letters, digits and "-._~" percent-encoded, for one segment
// or query value of an address.
std::string url_escape(std::string_view text);

// The address as messages and logs show it: without its query, where a careless base
// address could carry a secret, with every configured key taken out (one in its path or
// fragment), and with the password of its user information masked ("http://bob:***@host/v1").
std::string shown_address(std::string_view url);

// Whether the host names this machine's loopback interface: "localhost", 127.0.0.0/8, ::1.
bool is_loopback_host(std::string_view host);

}  // namespace zolmo::genai
