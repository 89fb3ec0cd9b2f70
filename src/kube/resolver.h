// Host name lookups for the connections of this program, done here rather
// than by libcurl so that they behave as the system resolver and kubectl do:
// /etc/hosts first, then the name servers of /etc/resolv.conf with its
// "options timeout:N attempts:N"; a name that does not exist fails at once
// and is not retried. libcurl is handed the addresses (CURLOPT_RESOLVE).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace drel::kube {

// What /etc/resolv.conf says about waiting: each query waits timeout for an
// answer and is sent attempts times (as the C library reads these options:
// defaults 5 s and 2, timeout at most 30 s, attempts at most 5).
struct ResolverOptions {
  std::chrono::milliseconds timeout{5000};
  int attempts = 2;
};
ResolverOptions ParseResolverOptions(std::string_view resolvConf);

// The addresses /etc/hosts (its text given) gives the name, in file order;
// names match in any letter case, and a trailing dot is ignored.
std::vector<std::string> HostsFileAddresses(std::string_view hostsFile, std::string_view name);

// Where the lookups read their settings; tests point them elsewhere.
struct ResolverFiles {
  std::string hosts = "/etc/hosts";
  std::string resolvConf = "/etc/resolv.conf";
};

// The addresses of a host name (an address is its own answer). A name that
// the name servers say does not exist fails at once with "no such host",
// marked permanent; name servers that do not answer fail after the waits of
// ResolverOptions.
util::Result<std::vector<std::string>> LookupHost(const std::string& name,
                                                  const ResolverFiles& files = {});

// Whether text is an IPv4 or IPv6 address (IPv6 with or without brackets).
bool IsIPAddress(std::string_view text);

}  // namespace drel::kube
