// The control API under /emulator/v1/ (faults, tokens, the request log, reset,
// compaction, controller settings), and the injection of the faults it sets.
#include <httplib.h>

#include <chrono>
#include <set>
#include <thread>

#include "reply.h"
#include "server.h"
#include "util/strings.h"

namespace drel::emulator {

// Uses the key names that a POST to the faults path reads. The count is what remains, so it
// shrinks as the fault is used.
Json Fault::ToJson() const {
  Json j{{"verb", verb},       {"resource", resource}, {"namespace", namespace_},
         {"name", name},       {"count", remaining},   {"action", action},
         {"code", code},       {"reason", reason},     {"message", message},
         {"webhook", webhook}, {"body", body},         {"delayMs", delayMs}};
  j["retryAfter"] = retryAfter;
  j["errorCode"] = errorCode;
  return j;
}

// Thread-local, so the delay that a "cut" fault stores in ApplyFault stays with the thread
// handling that watch and does not touch other requests.
thread_local int Server::watchCutAfterMs_ = -1;

// Applies the first fault, in the order they were added, whose filters all match the request;
// later matches wait for another request. True means that res is already filled in and the request
// is finished. False means that it should go on, either because nothing matched or because the
// fault only delays it, loses its answer or cuts a watch later.
bool Server::ApplyFault(const httplib::Request& req, httplib::Response& res,
                        const std::string& verb, const Target* target, bool& loseAnswer) {
  // A copy is taken under the lock, as the entry may be erased and other threads may change the
  // list once the lock is released.
  Fault f;
  {
    std::lock_guard lock(mu_);
    auto it = faults_.begin();
    for (; it != faults_.end(); ++it) {
      if (!it->verb.empty() && it->verb != verb) continue;
      std::string resource = target ? target->type->plural : "";
      // A plain resource filter must include the subresource: "widgets" does not match a request
      // for "widgets/status". The form plural.group, such as "widgets.example.com", matches with
      // or without one.
      if (target && !target->subresource.empty()) resource += "/" + target->subresource;
      if (!it->resource.empty() && it->resource != resource &&
          !(target && it->resource == target->type->plural + "." + target->type->group)) {
        continue;
      }
      // A request without a target cannot satisfy a namespace or name filter, so only faults
      // without them apply.
      if (!it->namespace_.empty() && (!target || it->namespace_ != target->ns)) continue;
      if (!it->name.empty() && (!target || it->name != target->name)) continue;
      break;
    }
    if (it == faults_.end()) return false;
    f = *it;
    // A count of 2 goes to 1 on the first match and to 0 on the second, which removes the fault. A
    // negative count is never lowered, so that fault stays until it is cleared.
    if (it->remaining > 0 && --it->remaining == 0) faults_.erase(it);
  }
  if (f.action == "delay") {
    // The lock is no longer held here, so a delayed request does not hold up others that need it.
    std::this_thread::sleep_for(std::chrono::milliseconds(f.delayMs));
    return false;
  }
  if (f.action == "lose") {
    loseAnswer = true;
    return false;
  }
  // Only a watch is cut after a delay. For any other verb "cut" falls through to the next test and
  // acts like "drop".
  if (f.action == "cut" && verb == "watch") {
    watchCutAfterMs_ = f.delayMs;
    return false;
  }
  if (f.action == "drop" || f.action == "cut") {
    front_->Drop(req.remote_addr, req.remote_port);
    res.status = 500;
    return true;
  }
  // An HTTP/2 stream reset, or the server going away before it processed the
  // request; a client on HTTP/1.1 sees the connection closed.
  if (f.action == "reset" || f.action == "goaway") {
    // A stream reset or goaway exists only in HTTP/2, so an unknown peer or one on HTTP/1.1 has
    // its connection dropped instead.
    auto peer = front_->Peer(req.remote_addr, req.remote_port);
    if (!peer || !peer->http2) {
      front_->Drop(req.remote_addr, req.remote_port);
    } else {
      // The header carries the chosen behaviour in its value, either "goaway" or "reset " and the
      // error code, such as "reset REFUSED_STREAM".
      res.set_header("X-Emulator-Front", f.action == "goaway" ? "goaway" : "reset " + f.errorCode);
    }
    res.status = 500;
    return true;
  }
  // Reached only by "nonjson", "webhook" and "status", the actions that send a real answer the
  // header can go on.
  if (!f.retryAfter.empty()) res.set_header("Retry-After", f.retryAfter);
  if (f.action == "nonjson") {
    // A code of 0 means unset, so each action below puts in its own default: 502 here, 400 for a
    // webhook and 500 for a plain status.
    res.status = f.code ? f.code : 502;
    res.set_content(f.body.empty() ? "<html><head><title>502 Bad Gateway</title></head><body>"
                                     "<center><h1>502 Bad Gateway</h1></center></body></html>\n"
                                   : f.body,
                    "text/html");
    return true;
  }
  APIError e;
  if (f.action == "webhook") {
    e.code = f.code ? f.code : 400;
    e.reason = f.reason;
    std::string denied = "admission webhook " +
                         util::GoQuote(f.webhook.empty() ? "validation.drel.dev" : f.webhook) +
                         " denied the request";
    // With the message "no owner" the text ends in "denied the request: no owner"; without one it
    // ends in "without explanation".
    e.message = f.message.empty() ? denied + " without explanation" : denied + ": " + f.message;
  } else {
    e.code = f.code ? f.code : 500;
    // The reason is filled in only for code 500. A fault with code 429 and no reason is sent with
    // an empty one.
    e.reason = f.reason.empty() ? (e.code == 500 ? "InternalError" : "") : f.reason;
    e.message = f.message.empty() ? "injected failure" : f.message;
    if (target && !target->name.empty()) e.details = errors::Details(*target->type, target->name);
  }
  SendError(res, e);
  return true;
}

// Returns true once it has answered, errors included. False means that no path and method here
// matched, for example a PUT on the faults path, and res is left untouched.
bool Server::HandleControl(const httplib::Request& req, httplib::Response& res) {
  const std::string& p = req.path;
  // An empty body counts as an empty object, so a POST without one gets the default of every
  // field.
  auto body = [&]() -> Result<Json> {
    if (req.body.empty()) return Json::object();
    auto j = util::ParseJSON(req.body);
    if (!j) return Fail(errors::BadRequest(j.error().Text()));
    return *j;
  };
  if (p == "/emulator/v1/reset" && req.method == "POST") {
    auto b = body();
    // The comma sends the error first and then returns true, because a refused request has been
    // answered too.
    if (!b) return SendError(res, b.error()), true;
    {
      // The inner block limits the lock to the server's own lists; it is released before the
      // controllers and the store are called.
      std::lock_guard lock(mu_);
      faults_.clear();
      log_ = Json::array();
      tokens_.clear();
    }
    controllers_.ResetSettings();
    // Stored objects are cleared too unless the body says {"objects": false}, which resets only
    // the settings, faults, tokens and log.
    if (b->value("objects", true)) store_.Reset();
    SendJSON(res, 200, Json::object());
    return true;
  }
  if (p == "/emulator/v1/compact" && req.method == "POST") {
    store_.Compact();
    SendJSON(res, 200, Json{{"compactedResourceVersion", std::to_string(store_.CompactedRV())}});
    return true;
  }
  if (p == "/emulator/v1/requests") {
    std::lock_guard lock(mu_);
    // DELETE empties the log; any other method returns it.
    if (req.method == "DELETE") {
      log_ = Json::array();
      SendJSON(res, 200, Json::object());
      return true;
    }
    Json counts = Json::object();
    for (const auto& e : log_) {
      std::string k = e["verb"].get<std::string>() + " " + e["path"].get<std::string>();
      // Tallies by verb and path together, so a repeated request shows up as a count above 1.
      counts[k] = counts.value(k, 0) + 1;
    }
    SendJSON(res, 200, Json{{"requests", log_}, {"counts", counts}});
    return true;
  }
  if (p == "/emulator/v1/tokens") {
    if (req.method == "DELETE") {
      std::lock_guard lock(mu_);
      tokens_.clear();
      SendJSON(res, 200, Json::object());
      return true;
    }
    if (req.method == "POST") {
      auto b = body();
      if (!b) return SendError(res, b.error()), true;
      std::string token = b->value("token", ""), name = b->value("user", "");
      if (token.empty() || name.empty()) {
        SendError(res, errors::BadRequest("a token and a user name are required"));
        return true;
      }
      std::lock_guard lock(mu_);
      // Posting a token that is already known replaces its user.
      tokens_[token] = name;
      SendJSON(res, 201, Json{{"user", name}});
      return true;
    }
  }
  if (p == "/emulator/v1/faults") {
    if (req.method == "GET") {
      std::lock_guard lock(mu_);
      Json out = Json::array();
      for (const auto& f : faults_) out.push_back(f.ToJson());
      SendJSON(res, 200, Json{{"faults", out}});
      return true;
    }
    if (req.method == "DELETE") {
      std::lock_guard lock(mu_);
      faults_.clear();
      SendJSON(res, 200, Json::object());
      return true;
    }
    if (req.method == "POST") {
      auto b = body();
      if (!b) return SendError(res, b.error()), true;
      Fault f;
      // Empty filters match anything, so posting {} sets up a single 500 answer for the next
      // request that reaches ApplyFault, whatever it asks for.
      f.verb = b->value("verb", "");
      f.resource = b->value("resource", "");
      f.namespace_ = b->value("namespace", "");
      f.name = b->value("name", "");
      f.remaining = b->value("count", 1);
      f.action = b->value("action", "status");
      f.code = b->value("code", 0);
      f.reason = b->value("reason", "");
      f.message = b->value("message", "");
      f.webhook = b->value("webhook", "");
      f.body = b->value("body", "");
      f.delayMs = b->value("delayMs", 0);
      f.retryAfter = b->value("retryAfter", "");
      f.errorCode = b->value("errorCode", "INTERNAL_ERROR");
      static const std::set<std::string> actions{"status", "webhook", "nonjson", "drop", "delay",
                                                 "lose",   "cut",     "reset",   "goaway"};
      static const std::set<std::string> codes{"INTERNAL_ERROR", "REFUSED_STREAM", "CANCEL"};
      // A count of 0 would match without ever running out, since ApplyFault lowers only positive
      // counts. The error code is checked for every action, and its default passes.
      if (!actions.contains(f.action) || f.remaining == 0 || !codes.contains(f.errorCode)) {        SendError(res, errors::BadRequest("unknown fault action " + util::GoQuote(f.action) +
                                          " or a count of 0"));
        return true;
      }
      // The lock is taken only after parsing and checking, so a bad request never touches the
      // fault list.
      std::lock_guard lock(mu_);
      faults_.push_back(f);
      SendJSON(res, 201, f.ToJson());
      return true;
    }
  }
  if (p == "/emulator/v1/controllers") {
    if (req.method == "GET") {
      SendJSON(res, 200, controllers_.Settings());
      return true;
    }
    if (req.method == "PUT" || req.method == "POST" || req.method == "PATCH") {
      auto b = body();
      if (!b) return SendError(res, b.error()), true;
      // Configure can refuse the settings, and its error then goes back to the client; otherwise
      // the answer is the settings it returns.
      auto s = controllers_.Configure(*b);
      if (!s) return SendError(res, s.error()), true;
      SendJSON(res, 200, *s);
      return true;
    }
  }
  return false;
}

}  // namespace drel::emulator
