#include "kube/proxy.h"

#include <gtest/gtest.h>

namespace drel::kube {
namespace {

TEST(Proxy, EnvironmentRulesAsGoReadsThem) {
  struct Case {
    std::string noProxy, scheme, host, port;
    bool proxied;
  } cases[] = {
      // Loopback servers never go through a proxy.
      {"", "https", "127.0.0.1", "6443", false},
      {"", "https", "127.8.9.10", "6443", false},
      {"", "https", "localhost", "6443", false},
      {"", "https", "LocalHost", "6443", false},
      {"", "https", "[::1]", "6443", false},
      {"", "https", "10.0.0.1", "6443", true},
      {"", "https", "api.example.com", "6443", true},
      // "*" excludes everything.
      {"*", "https", "api.example.com", "6443", false},
      {" foo.com , *", "https", "10.0.0.1", "443", false},
      // A name matches itself and its subdomains; a leading dot or "*." only subdomains.
      {"example.com", "https", "example.com", "6443", false},
      {"example.com", "https", "api.example.com", "6443", false},
      {"example.com", "https", "myexample.com", "6443", true},
      {".example.com", "https", "example.com", "6443", true},
      {".example.com", "https", "api.example.com", "6443", false},
      {"*.example.com", "https", "example.com", "6443", true},
      {"*.example.com", "https", "a.b.example.com", "6443", false},
      {"EXAMPLE.com", "https", "Api.Example.COM", "6443", false},
      // Ports narrow a name or an address.
      {"example.com:6443", "https", "api.example.com", "6443", false},
      {"example.com:443", "https", "api.example.com", "6443", true},
      {"10.0.0.1:6443", "https", "10.0.0.1", "6443", false},
      {"10.0.0.1:443", "https", "10.0.0.1", "6443", true},
      // Addresses and ranges.
      {"10.0.0.1", "https", "10.0.0.1", "6443", false},
      {"10.0.0.1", "https", "10.0.0.2", "6443", true},
      {"10.0.0.0/8", "https", "10.20.30.40", "6443", false},
      {"10.0.0.0/8", "https", "11.0.0.1", "6443", true},
      {"192.168.1.0/24", "https", "192.168.1.77", "443", false},
      {"fd00::/8", "https", "[fd12::1]", "6443", false},
      {"[fd12::1]:6443", "https", "[fd12::1]", "6443", false},
      {"fd12::1", "https", "[fd12::2]", "6443", true},
      // A name pattern never matches an address, even one it is a suffix of.
      {"9.8.7", "https", "10.9.8.7", "6443", true},
      {".8.7", "https", "10.9.8.7", "6443", true},
      {"*.8.7", "https", "10.9.8.7", "6443", true},
      // A range does not match names; malformed entries are skipped.
      {"10.0.0.0/8", "https", "ten.example.com", "6443", true},
      {":6443,,", "https", "api.example.com", "6443", true},
  };
  for (const auto& c : cases) {
    ProxyEnvironment env{"http://plain:3128", "http://secure:3128", c.noProxy};
    std::string got = env.ProxyFor(c.scheme, c.host, c.port);
    EXPECT_EQ(got, c.proxied ? "http://secure:3128" : "")
        << "NO_PROXY=" << c.noProxy << " host " << c.host << ":" << c.port;
  }
  // The scheme picks the variable.
  ProxyEnvironment onlyHTTP{"http://plain:3128", "", ""};
  EXPECT_EQ(onlyHTTP.ProxyFor("https", "api.example.com", "443"), "");
  EXPECT_EQ(onlyHTTP.ProxyFor("http", "api.example.com", "80"), "http://plain:3128");
}

TEST(Proxy, EnvironmentUpperCaseWins) {
  setenv("HTTPS_PROXY", "http://upper:1", 1);
  setenv("https_proxy", "http://lower:1", 1);
  setenv("no_proxy", "lower.example.com", 1);
  unsetenv("NO_PROXY");
  ProxyEnvironment env = ProxyEnvironment::FromProcess();
  EXPECT_EQ(env.httpsProxy, "http://upper:1");
  EXPECT_EQ(env.noProxy, "lower.example.com");
  setenv("HTTPS_PROXY", "", 1);
  EXPECT_EQ(ProxyEnvironment::FromProcess().httpsProxy, "http://lower:1");
  unsetenv("HTTPS_PROXY");
  unsetenv("https_proxy");
  unsetenv("no_proxy");
}

TEST(Proxy, URLsForCurl) {
  EXPECT_EQ(*CurlProxyURL("proxy.local:3128"), "http://proxy.local:3128");
  EXPECT_EQ(*CurlProxyURL("http://u:p@proxy:3128"), "http://u:p@proxy:3128");
  EXPECT_EQ(*CurlProxyURL("https://proxy:3129"), "https://proxy:3129");
  EXPECT_EQ(*CurlProxyURL("socks5://proxy:1080"), "socks5h://proxy:1080");
  EXPECT_EQ(*CurlProxyURL("SOCKS5://proxy:1080"), "socks5h://proxy:1080");
  auto bad = CurlProxyURL("ftp://proxy:21");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(),
            "proxy URL scheme \"ftp\" is not supported (use http, https or socks5)");
}

TEST(Proxy, KubeconfigProxyURLsCheckedAsKubectlChecksThem) {
  struct Case {
    std::string url, wantError;  // "" for accepted
  } cases[] = {
      {"http://proxy:3128", ""},
      {"HTTPS://proxy:3129/", ""},
      {"socks5://proxy:1080", ""},
      {"http://u:p@[fd00::1]:3128", ""},
      {"http://proxy", ""},
      {"127.0.0.1:3128", "could not parse: 127.0.0.1:3128"},
      {"proxy.local:3128", "unsupported scheme \"proxy.local\", must be http, https, or socks5"},
      {"socks5h://proxy:1080", "unsupported scheme \"socks5h\", must be http, https, or socks5"},
      {"ftp://proxy:21", "unsupported scheme \"ftp\", must be http, https, or socks5"},
      {"proxy", "unsupported scheme \"\", must be http, https, or socks5"},
      {"://proxy", "could not parse: ://proxy"},
      {"http://[fd00::1", "could not parse: http://[fd00::1"},
      // The password never shows.
      {"http://u:PASS@127.0.0.1:notaport", "could not parse: http://u:***@127.0.0.1:notaport"},
  };
  for (const auto& c : cases) {
    auto st = CheckProxyURL(c.url);
    if (c.wantError.empty()) {
      EXPECT_TRUE(st) << c.url << ": " << st.error().Text();
    } else {
      ASSERT_FALSE(st) << c.url;
      EXPECT_EQ(st.error().Text(), c.wantError) << c.url;
    }
  }
}

}  // namespace
}  // namespace drel::kube
