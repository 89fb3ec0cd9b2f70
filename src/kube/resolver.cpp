/*
 * Resolves a host name in three steps, each tried only when the one before gives nothing: the name
 * is itself an address, the hosts file lists it, or the name servers know it. LookupHost drives
 * this and repeats queryOnce while the servers stay silent, with the wait and the count taken from
 * resolv.conf. Inside queryOnce c-ares works on a channel made for that round, and a poll loop on
 * the calling thread feeds it until onAddrinfo fills the shared lookupResult.
 */
#include "kube/resolver.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <mutex>

#include "util/file.h"
#include "util/strings.h"

namespace drel::kube {
namespace {

// A whole number after "name:" in an options line, or -1.
int optionValue(std::string_view word, std::string_view name) {
  if (!word.starts_with(name) || word.size() == name.size()) return -1;
  int v = 0;
  for (char c : word.substr(name.size())) {
    if (c < '0' || c > '9') return -1;
    // Capped at each digit so that a long run of digits cannot overflow int; the callers clamp the
    // result much lower anyway.
    v = std::min(v * 10 + (c - '0'), 1000000);
  }
  return v;
}

std::string withoutTrailingDot(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  return std::string(name);
}

// Filled by onAddrinfo through a pointer; done ends the loop in queryOnce, so it is set on failure
// too.
struct lookupResult {
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<std::string> addresses;
};

// c-ares calls this once per query, from ares_getaddrinfo itself or from ares_process_fd. The
// callback owns info and has to free it on success and failure alike.
void onAddrinfo(void* arg, int status, int, ares_addrinfo* info) {
  auto* r = static_cast<lookupResult*>(arg);
  r->done = true;
  r->status = status;
  if (status != ARES_SUCCESS || info == nullptr) {
    if (info != nullptr) ares_freeaddrinfo(info);
    return;
  }
  for (ares_addrinfo_node* n = info->nodes; n != nullptr; n = n->ai_next) {
    char text[INET6_ADDRSTRLEN] = {0};
    const void* addr = nullptr;
    if (n->ai_family == AF_INET) {
      addr = &reinterpret_cast<const sockaddr_in*>(n->ai_addr)->sin_addr;
    } else if (n->ai_family == AF_INET6) {
      addr = &reinterpret_cast<const sockaddr_in6*>(n->ai_addr)->sin6_addr;
    }
    if (addr == nullptr || inet_ntop(n->ai_family, addr, text, sizeof text) == nullptr) continue;
    // An address can be listed more than once; its first place is kept, so the order c-ares chose
    // stands.
    if (std::find(r->addresses.begin(), r->addresses.end(), text) == r->addresses.end()) {
      r->addresses.emplace_back(text);
    }
  }
  ares_freeaddrinfo(info);
}

// One round of queries: each name server asked once, waiting timeout for it.
lookupResult queryOnce(const std::string& name, const ResolverFiles& files,
                       std::chrono::milliseconds timeout) {
  // ares_library_init is not thread-safe, so concurrent first lookups go through call_once.
  static std::once_flag once;
  std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
  lookupResult r;
  ares_options o{};
  o.timeout = int(timeout.count());
  o.tries = 1;
  // The hosts file is read by the caller: the name servers only.
  char lookups[] = "b";
  o.lookups = lookups;
  // resolvconf_path wants a writable char pointer, hence the copy; conf must outlive
  // ares_init_options.
  std::string conf = files.resolvConf;
  o.resolvconf_path = conf.data();
  ares_channel channel = nullptr;
  int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_LOOKUPS | ARES_OPT_RESOLVCONF;
  if (int rc = ares_init_options(&channel, &o, mask); rc != ARES_SUCCESS) {
    r.done = true;
    r.status = rc;
    return r;
  }
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  // The callback may run before this returns; the loop below is then skipped. r is handed over by
  // address and must stay in place until the channel is destroyed.
  ares_getaddrinfo(channel, name.c_str(), nullptr, &hints, &onAddrinfo, &r);
  while (!r.done) {
    std::vector<pollfd> fds;
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    int bits = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short ev = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) ev |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) ev |= POLLOUT;
      if (ev != 0) fds.push_back(pollfd{socks[i], ev, 0});
    }
    timeval tv{};
    timeval* left = ares_timeout(channel, nullptr, &tv);
    // The remainder is cut to whole milliseconds, so 1 is added: with 2.5 ms left poll waits 3 ms
    // and does not wake before the deadline. With no timeout pending it wakes after about a
    // second.
    int ms = left == nullptr ? 1000 : int(left->tv_sec * 1000 + left->tv_usec / 1000) + 1;
    int n = ::poll(fds.data(), fds.size(), ms);
    if (n <= 0) {
      // No socket is ready, or poll failed: c-ares still has to run so that it can expire the
      // query, which is what ends the loop when no server answers.
      ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      continue;
    }
    for (const pollfd& p : fds) {
      ares_process_fd(channel, (p.revents & (POLLIN | POLLERR | POLLHUP)) ? p.fd : ARES_SOCKET_BAD,
                      (p.revents & POLLOUT) ? p.fd : ARES_SOCKET_BAD);
    }
  }
  ares_destroy(channel);
  return r;
}

}  // namespace

ResolverOptions ParseResolverOptions(std::string_view resolvConf) {
  ResolverOptions o;
  for (const std::string& raw : util::Split(resolvConf, "\n")) {
    std::string line = util::TrimSpace(raw);
    if (!line.starts_with("options")) continue;
    std::vector<std::string> words;
    for (const std::string& w : util::Split(line, " ")) {
      for (const std::string& x : util::Split(w, "\t")) {
        if (!x.empty()) words.push_back(x);
      }
    }
    if (words.empty() || words[0] != "options") continue;
    for (const std::string& w : words) {
      if (int t = optionValue(w, "timeout:"); t >= 0) {
        // "timeout:0" becomes 1 s and "timeout:90" becomes 30 s. A later option overrides an
        // earlier one.
        o.timeout = std::chrono::milliseconds(std::clamp(t, 1, 30) * 1000);
      }
      if (int a = optionValue(w, "attempts:"); a >= 0) o.attempts = std::clamp(a, 1, 5);
    }
  }
  return o;
}

std::vector<std::string> HostsFileAddresses(std::string_view hostsFile, std::string_view name) {
  std::string want = util::ToLower(withoutTrailingDot(name));
  std::vector<std::string> out;
  for (const std::string& raw : util::Split(hostsFile, "\n")) {
    std::string line = raw.substr(0, raw.find('#'));
    std::vector<std::string> words;
    for (const std::string& w : util::Split(line, " ")) {
      for (const std::string& x : util::Split(w, "\t")) {
        if (!x.empty() && x != "\r") words.push_back(util::TrimSpace(x));
      }
    }
    if (words.size() < 2 || !IsIPAddress(words[0])) continue;
    // The zone is dropped, so "fe80::1%eth0" is returned as "fe80::1".
    std::string addr = words[0].substr(0, words[0].find('%'));
    for (size_t i = 1; i < words.size(); ++i) {
      if (util::ToLower(withoutTrailingDot(words[i])) == want &&
          std::find(out.begin(), out.end(), addr) == out.end()) {
        out.push_back(addr);
      }
    }
  }
  return out;
}

bool IsIPAddress(std::string_view text) {
  std::string s(text);
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  s = s.substr(0, s.find('%'));  // a zone
  in_addr a4{};
  in6_addr a6{};
  return inet_pton(AF_INET, s.c_str(), &a4) == 1 || inet_pton(AF_INET6, s.c_str(), &a6) == 1;
}

util::Result<std::vector<std::string>> LookupHost(const std::string& name,
                                                  const ResolverFiles& files) {
  if (IsIPAddress(name)) {
    std::string s = name;
    // IsIPAddress accepts a leading bracket only with its closing one, so both can be cut; a zone
    // stays in the answer.
    if (s.size() >= 2 && s.front() == '[') s = s.substr(1, s.size() - 2);
    return std::vector<std::string>{s};
  }
  std::string shown = withoutTrailingDot(name);
  auto noSuchHost = [&] {
    util::Error e = util::Errorf("Could not resolve host: {}: no such host", shown);
    return util::Fail(std::move(e.MarkPermanent()));
  };
  if (shown.empty()) return noSuchHost();
  // An unreadable hosts file is no error; the name servers are asked instead.
  if (auto hosts = util::ReadFile(files.hosts)) {
    auto found = HostsFileAddresses(*hosts, name);
    if (!found.empty()) return found;
  }
  auto conf = util::ReadFile(files.resolvConf);
  // Without a readable resolv.conf the defaults hold: up to two rounds with a timeout of 5 s.
  ResolverOptions opts = ParseResolverOptions(conf ? *conf : "");
  lookupResult r;
  for (int attempt = 0; attempt < opts.attempts; ++attempt) {
    r = queryOnce(name, files, opts.timeout);
    // Only silence is worth asking again; an answer, even "no", is final.
    if (r.status != ARES_ETIMEOUT) break;
  }
  if (r.status == ARES_SUCCESS && !r.addresses.empty()) return r.addresses;
  // Success without an address counts as a missing name as well.
  if (r.status == ARES_SUCCESS || r.status == ARES_ENOTFOUND || r.status == ARES_ENODATA ||
      r.status == ARES_ENONAME) {
    return noSuchHost();
  }
  if (r.status == ARES_ETIMEOUT) {
    return util::Failf("Could not resolve host: {}: the name servers did not answer (i/o timeout)",
                       shown);
  }
  return util::Failf("Could not resolve host: {}: {}", shown, ares_strerror(r.status));
}

}  // namespace drel::kube
