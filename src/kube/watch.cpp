#include "kube/watch.h"

#include <algorithm>

#include "kube/api_errors.h"
#include "kube/client.h"
#include "kube/log.h"
#include "util/url_escape.h"

namespace drel::kube {
namespace {

// A watch that ends this early, without a change, has not really run.
constexpr Duration kShortWatch = std::chrono::seconds(1);
// Early ends tolerated between two reads at the interval before the wait
// leaves the object to those reads.
constexpr int kMaxBreaks = 3;

std::string versionOf(const util::Json& object) {
  if (!object.is_object()) return "";
  auto m = object.find("metadata");
  if (m == object.end() || !m->is_object()) return "";
  auto v = m->find("resourceVersion");
  return v != m->end() && v->is_string() ? v->get<std::string>() : "";
}

int statusCode(const util::Json& status) {
  auto c = status.is_object() ? status.find("code") : status.end();
  return c != status.end() && c->is_number_integer() ? c->get<int>() : 0;
}

}  // namespace

std::string WatchQuery(const std::string& name, const WatchRequest& request) {
  std::string q =
      "allowWatchBookmarks=true&fieldSelector=" + util::PercentEscape("metadata.name=" + name);
  if (!request.resourceVersion.empty()) {
    q += "&resourceVersion=" + util::PercentEscape(request.resourceVersion);
  }
  q += "&timeoutSeconds=" + std::to_string(request.timeout.count()) + "&watch=true";
  return q;
}

util::Result<bool> WatchDecoder::Feed(std::string_view piece, const WatchEventFunc& each) {
  pending_.append(piece);
  size_t start = 0;
  for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string_view line(pending_.data() + start, end - start);
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    auto j = util::ParseJSON(line);
    if (!j || !j->is_object() || !j->contains("type") || !(*j)["type"].is_string()) {
      return util::Failf("unable to decode an event of the watch: not a watch event");
    }
    WatchEvent e{(*j)["type"].get<std::string>(), std::move((*j)["object"])};
    if (!each(std::move(e))) {
      pending_.clear();
      return false;
    }
  }
  pending_.erase(0, start);
  return true;
}

ObjectFollower::ObjectFollower(Client& client, const api::TypeInfo& type, std::string ns,
                               std::string name)
    : client_(client), type_(type), ns_(std::move(ns)), name_(std::move(name)) {}

void ObjectFollower::Read(const util::Json& object) { version_ = versionOf(object); }

void ObjectFollower::Missing() { version_.clear(); }

std::optional<WatchEvent> ObjectFollower::TakeChange() {
  std::optional<WatchEvent> c = std::move(change_);
  change_.reset();
  return c;
}

FollowFunc ObjectFollower::Func() {
  return [this](TimePoint next, const std::function<void()>& tick) { return follow(next, tick); };
}

Follow ObjectFollower::follow(TimePoint next, const std::function<void()>& tick) {
  if (unsupported_) return Follow::kNotFollowing;
  Clock& clock = client_.GetClock();
  const TimePoint started = clock.Now();
  if (started >= next) {
    breaks_ = 0;
    return Follow::kReachedNext;
  }
  // The server's limit: whole seconds, so that the watch ends by itself
  // about when the next read is due; the client's own limit is exact.
  const auto left = std::chrono::ceil<std::chrono::seconds>(next - started);
  WatchRequest request{.resourceVersion = version_,
                       .timeout = std::max(left, std::chrono::seconds(1)),
                       .keepGoing = [&] {
                         tick();
                         return clock.Now() < next;
                       }};
  std::optional<util::Json> failure;  // an ERROR event's Status
  util::Status st = client_.WatchObject(type_, ns_, name_, request, [&](WatchEvent&& e) {
    if (e.type == "BOOKMARK") {
      if (std::string v = versionOf(e.object); !v.empty()) version_ = std::move(v);
      return true;
    }
    if (e.type == "ERROR") {
      failure = std::move(e.object);
      return false;
    }
    if (e.type != "ADDED" && e.type != "MODIFIED" && e.type != "DELETED") return true;
    change_ = std::move(e);
    return false;
  });
  if (change_) return Follow::kChanged;
  if (!st) {
    const util::Error& e = st.error();
    // A client or connection that cannot watch says so with 405, as a
    // server without watches does.
    if (e.Code() == 405) {
      unsupported_ = true;
      return Follow::kNotFollowing;
    }
    // What no wait heals is for the next read to report, at once.
    if (IsUnhealableByWaiting(e)) return Follow::kChanged;
    LogV(6, e.Text() + ", reading at the interval");
    // A version too old: read again, and watch from what that read sees.
    if (e.Code() == 410) return broke(started, clock.Now());
    // The server answered and refused the watch: it will again. (No
    // answer at all: the reads at the interval go on as without a watch.)
    if (e.Code() != 0 && e.Code() != 429 && e.Code() < 500) unsupported_ = true;
    return Follow::kNotFollowing;
  }
  if (failure) {
    LogV(6, "the watch of " + name_ + " ended with an error: " + util::MarshalJSON(*failure));
    if (statusCode(*failure) == 410) return broke(started, clock.Now());
    return Follow::kNotFollowing;
  }
  const TimePoint ended = clock.Now();
  if (ended >= next) {
    breaks_ = 0;
    return Follow::kReachedNext;
  }
  // The watch ended early (the server's own limit, or a cut).
  return broke(started, ended);
}

Follow ObjectFollower::broke(TimePoint started, TimePoint ended) {
  // Read again and watch again, unless watches keep ending at once: then
  // the reads at the interval carry the wait until the next one.
  if (ended - started < kShortWatch && ++breaks_ > kMaxBreaks) {
    breaks_ = 0;
    return Follow::kNotFollowing;
  }
  return Follow::kChanged;
}

}  // namespace drel::kube
