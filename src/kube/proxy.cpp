/*
 * Decides which proxy, if any, a request goes through, and checks or rewrites proxy URLs. The
 * environment is captured into three strings, and the choice for a request works from those alone:
 * the scheme picks a proxy, then localhost, loopback addresses and the exception list can each
 * cancel it. Addresses are held in one 16-byte form, so IPv4 and IPv6 share the same comparison
 * and prefix code. The two URL functions at the end use none of that state.
 */
#include "kube/proxy.h"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "util/strings.h"
#include "util/url_escape.h"

namespace drel::kube {
namespace {

std::string envAny(const char* upper, const char* lower) {
  for (const char* n : {upper, lower}) {
    const char* v = std::getenv(n);
    // An empty value counts as unset, so the search goes on to the lower case name.
    if (v != nullptr && *v != '\0') return v;
  }
  return "";
}

// An IPv4 or IPv6 address as 16 bytes (IPv4 mapped into IPv6).
struct IP {
  std::array<unsigned char, 16> b{};
  bool v4 = false;
};

std::optional<IP> parseIP(std::string_view text) {
  std::string s(text);
  IP ip;
  in_addr a4{};
  if (inet_pton(AF_INET, s.c_str(), &a4) == 1) {
    ip.v4 = true;
    ip.b[10] = ip.b[11] = 0xff;
    std::memcpy(ip.b.data() + 12, &a4, 4);
    return ip;
  }
  in6_addr a6{};
  if (inet_pton(AF_INET6, s.c_str(), &a6) == 1) {
    std::memcpy(ip.b.data(), &a6, 16);
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    ip.v4 = std::memcmp(ip.b.data(), mapped, 12) == 0;
    return ip;
  }
  return std::nullopt;
}

bool isLoopback(const IP& ip) {
  if (ip.v4) return ip.b[12] == 127;
  for (int i = 0; i < 15; ++i) {
    if (ip.b[i] != 0) return false;
  }
  return ip.b[15] == 1;
}

// "10.0.0.0/8", "fd00::/8"
struct CIDR {
  IP base;
  int bits = 0;  // of the 128-bit form
  bool contains(const IP& ip) const {
    for (int i = 0; i < bits; ++i) {
      // Bits are counted from the most significant one: i = 9 is bit 6 of byte 1.
      int byte = i / 8, bit = 7 - i % 8;
      if (((base.b[byte] >> bit) & 1) != ((ip.b[byte] >> bit) & 1)) return false;
    }
    return true;
  }
};

std::optional<CIDR> parseCIDR(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto ip = parseIP(text.substr(0, slash));
  std::string_view n = text.substr(slash + 1);
  // At most three digits are accepted, which keeps bits at 999 or below before the range check.
  if (!ip || n.empty() || n.size() > 3) return std::nullopt;
  int bits = 0;
  for (char c : n) {
    if (c < '0' || c > '9') return std::nullopt;
    bits = bits * 10 + (c - '0');
  }
  if (bits > (ip->v4 ? 32 : 128)) return std::nullopt;
  return CIDR{*ip, ip->v4 ? bits + 96 : bits};
}

// Go's net.SplitHostPort for the forms NO_PROXY entries take.
bool splitHostPort(std::string_view s, std::string& host, std::string& port) {
  if (!s.empty() && s.front() == '[') {
    size_t close = s.find(']');
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') {
      return false;
    }
    host = std::string(s.substr(1, close - 1));
    port = std::string(s.substr(close + 2));
    return true;
  }
  size_t colon = s.rfind(':');
  // Without brackets exactly one colon is allowed. A bare fd00::1 fails here, and noProxyMatches
  // then takes it whole as a host without a port.
  if (colon == std::string_view::npos || s.find(':') != colon) return false;
  host = std::string(s.substr(0, colon));
  port = std::string(s.substr(colon + 1));
  return true;
}

// Entries are lower-cased here but host is not, so it must arrive in lower case and without
// brackets, as ProxyFor passes it.
bool noProxyMatches(std::string_view noProxy, const std::string& host, std::string_view port) {
  std::optional<IP> hostIP = parseIP(host);
  for (const std::string& raw : util::Split(noProxy, ",")) {
    std::string p = util::ToLower(util::TrimSpace(raw));
    if (p.empty()) continue;
    if (p == "*") return true;
    // Ranges are tried before the port is split off, since fd00::/8 has colons of its own.
    if (auto cidr = parseCIDR(p)) {
      if (hostIP && cidr->contains(*hostIP)) return true;
      continue;
    }
    std::string phost, pport;
    if (!splitHostPort(p, phost, pport)) {
      phost = p;
      pport.clear();
    } else if (phost.empty()) {
      continue;
    }
    if (auto pip = parseIP(phost)) {
      if (hostIP && hostIP->b == pip->b && (pport.empty() || pport == port)) return true;
      continue;
    }
    // A name pattern never matches an address: "9.8.7" is not a suffix of 10.9.8.7.
    if (hostIP) continue;
    // Both *.foo.com and .foo.com end up as .foo.com and match subdomains only. A plain foo.com
    // sets matchHost before it gets its dot, so it also matches itself. The dot keeps barfoo.com
    // from matching.
    if (phost.starts_with("*.")) phost = phost.substr(1);
    bool matchHost = false;
    // phost is not empty here: empty entries and empty hosts were skipped above, and cutting "*."
    // leaves the dot.
    if (phost.front() != '.') {
      matchHost = true;
      phost = "." + phost;
    }
    if (host.ends_with(phost) || (matchHost && host == phost.substr(1))) {
      if (pport.empty() || pport == port) return true;
    }
  }
  return false;
}

}  // namespace

ProxyEnvironment ProxyEnvironment::FromProcess() {
  return ProxyEnvironment{envAny("HTTP_PROXY", "http_proxy"), envAny("HTTPS_PROXY", "https_proxy"),
                          envAny("NO_PROXY", "no_proxy")};
}

std::string ProxyEnvironment::ProxyFor(std::string_view scheme, std::string_view hostIn,
                                       std::string_view port) const {
  // The scheme is compared as given, and one other than these two means a direct connection.
  std::string proxy = scheme == "https" ? httpsProxy : scheme == "http" ? httpProxy : "";
  if (proxy.empty()) return "";
  std::string host(hostIn);
  // parseIP reads only the bare address, so the brackets of an IPv6 host have to go first.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  host = util::ToLower(host);
  if (host == "localhost") return "";
  if (auto ip = parseIP(host); ip && isLoopback(*ip)) return "";
  if (noProxyMatches(noProxy, host, port)) return "";
  return proxy;
}

// Structure is judged before the scheme, so a malformed URL gets the parse error even if its
// scheme is unsupported too.
util::Status CheckProxyURL(std::string_view url) {
  auto unparsable = [&] { return util::Failf("could not parse: {}", util::RedactedURL(url)); };
  auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  // The scheme, as a URL parser reads it: letters first, then letters,
  // digits, "+", "-" and "." up to the colon.
  std::string scheme;
  for (size_t i = 0; i < url.size(); ++i) {
    char c = url[i];
    if (isAlpha(c) || (i > 0 && (isDigit(c) || c == '+' || c == '-' || c == '.'))) continue;
    if (c == ':') {
      if (i == 0) return unparsable();
      scheme = util::ToLower(std::string(url.substr(0, i)));
    }
    break;
  }
  if (scheme.empty()) {
    // A relative reference: a colon in its first segment makes it unreadable.
    std::string_view first = url.substr(0, url.find('/'));
    if (first.find(':') != std::string_view::npos) return unparsable();
  } else if (std::string_view rest = url.substr(scheme.size() + 1); rest.starts_with("//")) {
    // When no delimiter follows, npos - 2 is still larger than the text, so substr takes all the
    // rest.
    std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    // The last @ ends the user information, so a password may contain one. Without any, npos + 1
    // wraps to 0 and the whole authority is kept.
    std::string_view hostPort = authority.substr(authority.rfind('@') + 1);
    std::string_view port;
    if (hostPort.starts_with('[')) {
      size_t close = hostPort.find(']');
      if (close == std::string_view::npos) return unparsable();
      std::string_view after = hostPort.substr(close + 1);
      if (!after.empty() && after.front() != ':') return unparsable();
      if (!after.empty()) port = after.substr(1);
    } else if (size_t colon = hostPort.rfind(':'); colon != std::string_view::npos) {
      port = hostPort.substr(colon + 1);
    }
    for (char c : port) {
      if (!isDigit(c)) return unparsable();
    }
  }
  if (scheme != "http" && scheme != "https" && scheme != "socks5") {
    return util::Failf("unsupported scheme {}, must be http, https, or socks5",
                       util::GoQuote(scheme));
  }
  return {};
}

util::Result<std::string> CurlProxyURL(std::string_view proxyURL) {
  std::string u(proxyURL);
  size_t p = u.find("://");
  if (p == std::string::npos) return "http://" + u;
  // Only the scheme is lower-cased; the rest keeps its case, which matters for a user name or
  // password in it.
  std::string scheme = util::ToLower(u.substr(0, p));
  std::string rest = u.substr(p + 3);
  if (scheme == "http" || scheme == "https" || scheme == "socks5h") return scheme + "://" + rest;
  if (scheme == "socks5") return "socks5h://" + rest;
  return util::Failf("proxy URL scheme {} is not supported (use http, https or socks5)",
                     util::GoQuote(scheme));
}

}  // namespace drel::kube
