#include "genai/http_client.h"

#include <gtest/gtest.h>

#include "host/errors.h"

namespace zolmo::genai {
namespace {

TEST(HttpClient, TellsLoopbackHostsFromOthers) {
  for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.8.9.10", "[::1]", "::1", "[::ffff:127.0.0.1]"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  for (const char* host : {"example.com", "10.0.0.1", "128.0.0.1", "[::2]", "localhost.example.com", "127.0.0.1.nip.io", ""}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

TEST(HttpClient, AcceptsOnlyHttpAddresses) {
  UrlParts parts = parse_url("HTTPS://api.example.com:8443/v1");
  EXPECT_EQ(parts.scheme, "https");
  EXPECT_EQ(parts.host, "api.example.com");
  EXPECT_EQ(parse_url("http://[::1]:11434").host, "[::1]");
  for (const char* bad : {"ftp://example.com/", "file:///etc/passwd", "example.com/v1", "", "http://"}) {
    EXPECT_THROW(parse_url(bad), host::ValueError) << bad;
  }
}

TEST(HttpClient, ShowsAnAddressWithoutItsQueryOrPassword) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://bob:s3cretpw@127.0.0.1:1/v1/models", "http://bob:***@127.0.0.1:1/v1/models"},
      {"https://bob:p@ss:word@api.example.com", "https://bob:***@api.example.com"},
      {"http://bob@api.example.com/v1", "http://bob@api.example.com/v1"},
      {"http://api.example.com/v1?key=secret", "http://api.example.com/v1"},
      {"http://api.example.com/v1/a@b:c", "http://api.example.com/v1/a@b:c"},
      {"http://[::1]:11434/api", "http://[::1]:11434/api"},
      {"bob:pw@host:80/v1", "bob:***@host:80/v1"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(shown_address(url), shown) << url;
}

TEST(HttpClient, EscapesEverythingButUnreservedCharacters) {
  EXPECT_EQ(url_escape("gemini-2.5_flash~x"), "gemini-2.5_flash~x");
  EXPECT_EQ(url_escape("a/b?c=d&e f"), "a%2Fb%3Fc%3Dd%26e%20f");
}

}  // namespace
}  // namespace zolmo::genai
