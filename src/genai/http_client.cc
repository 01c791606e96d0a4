#include "genai/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "genai/key_redaction.h"
#include "host/errors.h"

namespace zolmo::genai {

namespace {

// Far more than any chat reply or model list; a larger answer is a fault, not a reply.
constexpr std::size_t kMaxResponseBytes = 64u << 20;
constexpr long kConnectTimeoutSeconds = 15;

void initialise_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw host::OSError("libcurl could not be initialised");
  });
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct Received {
  std::string body;
  bool too_large = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* target) {
  auto* received = static_cast<Received*>(target);
  std::size_t bytes = size * count;
  if (received->body.size() + bytes > kMaxResponseBytes) {
    received->too_large = true;
    return 0;  // makes libcurl stop with a write error
  }
  received->body.append(data, bytes);
  return bytes;
}

// Makes libcurl abandon the transfer once the request's stop is requested.
int abandon_when_stopped(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

[[noreturn]] void raise_transport_error(CURLcode code, const char* detail, const HttpRequest& request,
                                        std::string_view service, const Received& received) {
  std::string where = shown_address(request.url);
  std::string reason = detail[0] ? detail : curl_easy_strerror(code);
  if (received.too_large) {
    throw host::OSError(std::string(service) + " sent an answer larger than " +
                        std::to_string(kMaxResponseBytes >> 20) + " MB from " + where);
  }
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      throw host::ConnectionError(std::string(service) + " is not reachable at " + where + ": " + reason);
    case CURLE_ABORTED_BY_CALLBACK:
      throw host::RuntimeError(std::string(service) + " request to " + where + " was cancelled");
    case CURLE_OPERATION_TIMEDOUT:
      throw host::TimeoutError(std::string(service) + " did not answer within " +
                               std::to_string(request.timeout_seconds) + " s at " + where);
    default:
      throw host::OSError(std::string(service) + " request to " + where + " failed: " + reason);
  }
}

void set_options(CURL* handle, const HttpRequest& request, curl_slist* headers, Received& received,
                 char* error_buffer) {
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // Time-outs through signals are not safe in a program with several threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, request.timeout_seconds);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, std::min(request.timeout_seconds, kConnectTimeoutSeconds));
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  if (!request.json_body.empty()) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.json_body.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.json_body.size()));
  }
  if (request.stop.stop_possible()) {
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, abandon_when_stopped);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, const_cast<std::stop_token*>(&request.stop));
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  }
  // A proxy taken from the environment must not see what is meant for this machine.
  if (is_loopback_host(parse_url(request.url).host)) curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
}

std::string url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return "";
  std::string result = text;
  curl_free(text);
  return result;
}

}  // namespace

HttpResponse send_request(const HttpRequest& request, std::string_view service) {
  initialise_curl_once();
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) throw host::OSError("libcurl could not start a request to " + std::string(service));
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const std::string& line : request.headers) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) throw host::OSError("out of memory building a request to " + std::string(service));
    headers.release();
    headers.reset(grown);
  }
  Received received;
  char error_buffer[CURL_ERROR_SIZE] = "";
  set_options(handle.get(), request, headers.get(), received, error_buffer);
  CURLcode code = curl_easy_perform(handle.get());
  if (code != CURLE_OK) raise_transport_error(code, error_buffer, request, service, received);
  HttpResponse response;
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(received.body);
  return response;
}

UrlParts parse_url(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    throw host::ValueError("not an absolute http or https address: '" + shown_address(url) + "'");
  }
  UrlParts parts{url_part(parsed.get(), CURLUPART_SCHEME), url_part(parsed.get(), CURLUPART_HOST)};
  std::transform(parts.scheme.begin(), parts.scheme.end(), parts.scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if ((parts.scheme != "http" && parts.scheme != "https") || parts.host.empty()) {
    throw host::ValueError("not an http or https address: '" + shown_address(url) + "'");
  }
  return parts;
}

std::string url_escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    }
  }
  return escaped;
}

std::string shown_address(std::string_view url) {
  std::string shown = without_configured_keys(url.substr(0, url.find('?')));
  std::size_t scheme_end = shown.find("://");
  std::size_t authority = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  std::size_t authority_end = std::min(shown.find_first_of("/#", authority), shown.size());
  std::string_view user_and_host = std::string_view(shown).substr(authority, authority_end - authority);
  // The last "@" ends the user information: a password may hold one of its own.
  std::size_t at = user_and_host.rfind('@');
  std::size_t colon = user_and_host.find(':');
  if (at == std::string_view::npos || colon > at) return shown;
  shown.replace(authority + colon + 1, at - colon - 1, "***");
  return shown;
}

bool is_loopback_host(std::string_view host) {
  std::string name(host);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (name == "localhost") return true;
  in_addr v4;
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  in6_addr v6;
  if (inet_pton(AF_INET6, name.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

}  // namespace zolmo::genai
