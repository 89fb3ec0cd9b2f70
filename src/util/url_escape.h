#pragma once

#include <string>
#include <string_view>

namespace drel::util {

// Percent-encodes every byte but the unreserved characters (letters, digits,
// "-", ".", "_", "~"), for a URL path segment or query value. With
// spaceAsPlus a space becomes "+", as in a form (Go's url.QueryEscape).
std::string PercentEscape(std::string_view s, bool spaceAsPlus = false);

// The URL as it may be shown: a password in its user information becomes
// "***" ("https://admin:***@host/..."), as Go's HTTP client shows it. A URL
// without one is returned unchanged.
std::string RedactedURL(std::string_view url);

// A request as Go names it in an error: the method title-cased, then the URL
// quoted without its password (Get "https://host/path").
std::string RequestName(std::string_view method, std::string_view url);

}  // namespace drel::util
