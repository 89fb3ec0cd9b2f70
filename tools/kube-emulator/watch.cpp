// Watch: a stream of the changes to one kind (or one object), from a version on.
#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "presentation.h"
#include "reply.h"
#include "request_options.h"
#include "selector.h"
#include "server.h"
#include "util/strings.h"

namespace drel::emulator {
namespace {

using Clock = std::chrono::steady_clock;

// Bookmarks come once a minute, and a last one shortly before the watch's
// deadline so that it still reaches the client; none when that moment has
// passed (a watch of two seconds or less gets none).
std::optional<Clock::time_point> NextBookmark(Clock::time_point now, Clock::time_point deadline) {
  auto next = std::min(now + std::chrono::minutes(1), deadline - std::chrono::seconds(2));
  if (next <= now) return std::nullopt;
  return next;
}

std::string Line(const Json& event) { return util::MarshalJSON(event) + "\n"; }
}  // namespace

void Server::Watch(const httplib::Request& req, httplib::Response& res, const Target& tg) {
  auto ls = LabelSelector::Parse(Param(req, "labelSelector"));
  if (!ls) return SendError(res, ls.error());
  auto fs = FieldSelector::Parse(Param(req, "fieldSelector"), *tg.type);
  if (!fs) return SendError(res, fs.error());
  std::string rvParam = Param(req, "resourceVersion");
  uint64_t start = 0;
  if (!rvParam.empty()) {
    char* end = nullptr;
    errno = 0;
    start = std::strtoull(rvParam.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || rvParam[0] == '-') {
      return SendError(
          res, errors::BadRequest("resourceVersion: Invalid value: " + util::GoQuote(rvParam) +
                                  ": strconv.ParseUint: parsing " + util::GoQuote(rvParam) +
                                  ": invalid syntax"));
    }
  }
  int timeout = req.has_param("timeoutSeconds") ? std::stoi(Param(req, "timeoutSeconds")) : 1800;
  if (timeout <= 0) timeout = 1800;
  bool bookmarks = BoolParam(req, "allowWatchBookmarks");
  auto deadline = Clock::now() + std::chrono::seconds(timeout);
  TypePtr type = tg.type;
  std::string ns = tg.ns;
  // The watch of one object (.../watch/.../NAME) sees only that object.
  std::string name = tg.name;
  auto matches = [=, this](const Json& o) {
    const Json& m = o["metadata"];
    if (type->namespaced && !ns.empty() && m.value("namespace", "") != ns) return false;
    if (!name.empty() && m.value("name", "") != name) return false;
    // An object its controllers have not seen yet is not served.
    if (controllers_.Pending(*type, m.value("namespace", ""), m.value("name", ""))) return false;
    return ls->Matches(m.value("labels", Json::object())) && fs->Matches(o);
  };
  std::vector<Json> initial;
  uint64_t last = start;
  if (start == 0) {
    // No version: the present objects first, as ADDED events.
    auto list = store_.List(*type, ns, "", "");
    if (list) {
      last = std::stoull((*list)["metadata"]["resourceVersion"].get<std::string>());
      for (const auto& o : (*list)["items"]) {
        if (matches(o)) initial.push_back(Json{{"type", "ADDED"}, {"object", Present(*type, o)}});
      }
    }
  } else if (start < store_.CompactedRV()) {
    // The history from that version on is gone: the client must list again.
    APIError gone{410, "Expired",
                  "too old resource version: " + rvParam + " (" +
                      std::to_string(store_.CompactedRV() + 1) + ")",
                  nullptr};
    initial.push_back(Json{{"type", "ERROR"}, {"object", gone.ToStatus()}});
    deadline = Clock::now();
    bookmarks = false;
  }
  // A bookmark carries only the kind and the version the watch has reached.
  auto bookmark = [type](uint64_t rv) {
    Json o = Json::object();
    o["kind"] = type->kind;
    o["apiVersion"] = type->APIVersion();
    o["metadata"] = Json{{"resourceVersion", std::to_string(rv)}};
    return Line(Json{{"type", "BOOKMARK"}, {"object", o}});
  };
  // The kind is still served: a deleted CustomResourceDefinition ends its watches.
  auto served = [this, type] {
    return registry_.ByResource(type->group, type->version, type->plural) != nullptr;
  };
  // The client's end, as the front sees it: a reset stream or a closed connection.
  auto gone = [this, addr = req.remote_addr, port = req.remote_port] {
    return front_->Gone(addr, port);
  };
  // A "cut" fault ends the connection abruptly, as a load balancer would.
  auto drop = [this, addr = req.remote_addr, port = req.remote_port] { front_->Drop(addr, port); };
  std::optional<Clock::time_point> cut;
  if (watchCutAfterMs_ >= 0) {
    cut = Clock::now() + std::chrono::milliseconds(watchCutAfterMs_);
    watchCutAfterMs_ = -1;
  }
  res.status = 200;
  // The stream=watch parameter also keeps the server from compressing (and so
  // buffering) the event stream.
  res.set_chunked_content_provider(
      "application/json;stream=watch",
      [this, initial, last, deadline, type, matches, bookmarks, bookmark, served, gone, drop, cut](
          size_t, httplib::DataSink& sink) mutable {
        for (const auto& e : initial) {
          std::string line = Line(e);
          if (!sink.write(line.data(), line.size())) return false;
        }
        initial.clear();
        auto nextBookmark =
            bookmarks ? NextBookmark(Clock::now(), deadline) : std::optional<Clock::time_point>();
        auto send = [&](const std::vector<Event>& events) {
          for (const auto& e : events) {
            last = std::max(last, e.rv);
            if (e.rtype == nullptr || e.rtype->Key() != type->Key() || !matches(e.object)) continue;
            std::string line = Line(Json{{"type", e.type}, {"object", Present(*type, e.object)}});
            if (!sink.write(line.data(), line.size())) return false;
          }
          return true;
        };
        while (Clock::now() < deadline) {
          if (cut && Clock::now() >= *cut) {
            drop();
            return false;
          }
          auto until = nextBookmark ? std::min(deadline, *nextBookmark) : deadline;
          if (cut) until = std::min(until, *cut);
          auto wait =
              std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
          auto events =
              store_.WaitEvents(last, static_cast<int>(std::clamp<int64_t>(wait, 1, 500)));
          if ((events.empty() && !sink.is_writable()) || gone()) return false;
          if (!send(events)) return false;
          if (nextBookmark && Clock::now() >= *nextBookmark) {
            std::string line = bookmark(last);
            if (!sink.write(line.data(), line.size())) return false;
            nextBookmark = NextBookmark(Clock::now(), deadline);
          }
          if (stopping_) break;
          if (!served()) {
            // The deletions of the kind's objects come before the stream ends.
            if (!send(store_.WaitEvents(last, 0))) return false;
            break;
          }
        }
        sink.done();
        return true;
      });
}

}  // namespace drel::emulator
