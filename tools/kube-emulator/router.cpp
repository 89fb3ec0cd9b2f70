// The router: authentication, the request log, and the choice of handler.
#include <httplib.h>

#include <chrono>

#include "reply.h"
#include "request_options.h"
#include "server.h"
#include "util/strings.h"

namespace drel::emulator {

// A client certificate seen by the front wins and the token is then not looked at. With no
// certificate and no accepted bearer token the result is nullopt, which Handle answers with 401.
std::optional<std::string> Server::Authenticated(const httplib::Request& req) {
  // Only the front saw the client's certificate.
  if (auto peer = front_->Peer(req.remote_addr, req.remote_port); peer && peer->certificate) {
    return "emulator";
  }
  std::string auth = req.get_header_value("Authorization");
  // "Bearer " is 7 characters long, so a header of that size or less holds no token. "Bearer abc"
  // leaves abc.
  if (auth.size() <= 7 || auth.compare(0, 7, "Bearer ") != 0) return std::nullopt;
  std::string given = auth.substr(7);
  // Constant-time comparison with every accepted token.
  auto same = [&](const std::string& token) {
    if (given.size() != token.size()) return false;
    unsigned char diff = 0;
    // Differences are gathered over the full length, without stopping at the first one, so the
    // time does not tell how many leading characters were right.
    for (size_t i = 0; i < given.size(); i++) diff |= given[i] ^ token[i];
    return diff == 0;
  };
  std::optional<std::string> user;
  if (same(token_)) user = "emulator-token";
  std::lock_guard lock(mu_);
  for (const auto& [token, name] : tokens_) {
    // The comparison stands before !user on purpose: the other way round, a match would skip the
    // comparisons that follow it.
    if (same(token) && !user) user = name;
  }
  return user;
}

// Splits a path into its parts: /apis/apps/v1/namespaces/dev/deployments/web/status gives group
// apps, version v1, namespace dev, type deployments, name web and subresource status. The caller
// passes verb as the lowercased method, and it keeps that value for methods not mapped below. On
// nullopt the caller tries discovery instead.
std::optional<Server::Target> Server::ParseTarget(const httplib::Request& req, std::string& verb) {
  std::vector<std::string> seg = util::Split(req.path.substr(1), "/");
  if (!seg.empty() && seg.back().empty()) seg.pop_back();
  size_t base = 0;
  std::string group, version;
  // The minimum sizes guarantee at least one segment after the version, so rest[0] exists further
  // down. Shorter paths such as /api/v1 are left to discovery.
  if (seg.size() >= 3 && seg[0] == "api") {
    version = seg[1];
    base = 2;
  } else if (seg.size() >= 4 && seg[0] == "apis") {
    group = seg[1];
    version = seg[2];
    base = 3;
  }
  if (base == 0) return std::nullopt;
  std::vector<std::string> rest(seg.begin() + base, seg.end());
  // The older watch paths: .../watch/[namespaces/NS/]PLURAL[/NAME].
  bool watchPath = rest.size() >= 2 && rest[0] == "watch";
  if (watchPath) rest.erase(rest.begin());
  Target tg;
  // The third segment must be a known resource for this to be a namespace prefix. Otherwise
  // namespaces/dev/status means the status of the namespace dev itself, and namespaces/dev, with
  // two segments, the namespace object.
  if (rest.size() >= 3 && rest[0] == "namespaces" &&
      registry_.ByResource(group, version, rest[2]) != nullptr) {
    tg.ns = rest[1];
    rest.erase(rest.begin(), rest.begin() + 2);
  }
  tg.type = registry_.ByResource(group, version, rest[0]);
  if (rest.size() >= 2) tg.name = rest[1];
  if (rest.size() >= 3) tg.subresource = rest[2];
  if (!tg.type || rest.size() > 3) return std::nullopt;
  // A cluster-wide kind under a namespace prefix is no valid path.
  if (!tg.type->namespaced && !tg.ns.empty()) return std::nullopt;
  bool item = !tg.name.empty();
  if (watchPath) {
    if (req.method != "GET" || !tg.subresource.empty()) return std::nullopt;
    verb = "watch";
  } else if (req.method == "GET") {
    // The watch parameter counts on a collection only; with a name in the path the request stays a
    // plain get.
    verb = item ? "get" : (BoolParam(req, "watch") ? "watch" : "list");
  } else if (req.method == "POST") {
    verb = "create";
  } else if (req.method == "PUT") {
    verb = "update";
  } else if (req.method == "PATCH") {
    verb = "patch";
  } else if (req.method == "DELETE") {
    verb = item ? "delete" : "deletecollection";
  }
  return tg;
}

namespace {

// Microseconds since the emulator started, for the request log.
int64_t Micros() {
  // A local static is set on the first call, which makes that call the zero point. The steady
  // clock never goes backwards, so differences between entries hold when the system time changes.
  static const auto epoch = std::chrono::steady_clock::now();
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               epoch)
      .count();
}

}  // namespace

// Takes a request through authentication, the control paths, the log, fault injection and finally
// the resource or discovery handler. Once a request is logged, both ways out call finish, so its
// entry gets a code and an end time.
void Server::Handle(const httplib::Request& req, httplib::Response& res) {
  std::optional<std::string> user = Authenticated(req);
  if (!user) {
    SendError(res, {401, "Unauthorized", "Unauthorized", nullptr});
    return;
  }
  // Control requests need a valid login as well, but they branch off before the log and leave no
  // entry in it.
  if (req.path.starts_with("/emulator/")) {
    if (!HandleControl(req, res)) SendError(res, errors::NotFoundPath());
    return;
  }
  std::string verb = util::ToLower(req.method);
  std::optional<Target> target = ParseTarget(req, verb);
  {
    // The lock is held for this block only. It must be free again before the handlers run and
    // before finish, which takes it itself.
    std::lock_guard lock(mu_);
    auto peer = front_->Peer(req.remote_addr, req.remote_port);
    log_.push_back(Json{{"method", req.method},
                        {"verb", verb},
                        {"user", *user},
                        {"protocol", peer && peer->http2 ? "HTTP/2" : "HTTP/1.1"},
                        {"start", Micros()},
                        {"path", req.path},
                        {"query", req.target.find('?') == std::string::npos
                                      ? ""
                                      : req.target.substr(req.target.find('?') + 1)}});
  }
  // The log may have grown since the entry was added, so it is looked up again: the newest one
  // with this path that has no code yet.
  auto finish = [&] {
    std::lock_guard lock(mu_);
    for (auto it = log_.rbegin(); it != log_.rend(); ++it) {
      if ((*it)["path"] == req.path && !it->contains("code")) {
        (*it)["code"] = res.status;
        (*it)["end"] = Micros();
        break;
      }
    }
  };
  bool loseAnswer = false;
  // When this returns true, no handler runs and the answer is what ApplyFault left in res. A path
  // that is no resource is passed as a null target.
  if (ApplyFault(req, res, verb, target ? &*target : nullptr, loseAnswer)) {
    finish();
    return;
  }
  if (target) {
    HandleResource(req, res, *target, verb);
  } else if (!HandleDiscovery(req, res)) {
    // The prefix also covers /apis. Paths under it fail with a JSON Status, while others get the
    // plain text of an ordinary web server.
    if (req.path.starts_with("/api")) {
      SendError(res, errors::NotFoundPath());
    } else {
      res.status = 404;
      res.set_content("404 page not found\n", "text/plain; charset=utf-8");
    }
  }
  finish();
  // The request has been served; the client never hears of it.
  // The write has landed; the client's connection goes before the answer.
  if (loseAnswer) front_->Drop(req.remote_addr, req.remote_port);
}

}  // namespace drel::emulator
