#pragma once

// Watches of one object: the events a watch delivers and how its stream is
// read, and the follower that lets a wait end on the change it waits for
// instead of at its next read.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/scheme.h"
#include "kube/clock.h"
#include "kube/poller.h"
#include "util/error.h"
#include "util/json.h"

namespace drel::kube {

class Client;

// One event of a watch: ADDED, MODIFIED, DELETED (object: the object),
// BOOKMARK (object: only its resourceVersion), ERROR (object: a Status).
struct WatchEvent {
  std::string type;
  util::Json object;
};
// Receives the events of a watch in order; false ends the watch.
using WatchEventFunc = std::function<bool(WatchEvent&&)>;

// One watch of one object.
struct WatchRequest {
  std::string resourceVersion;     // empty: the object's present state first, as ADDED
  std::chrono::seconds timeout{};  // the server ends the watch after this
  // Asked at least once a second while the watch is open; false ends it.
  std::function<bool()> keepGoing;
};

// The query of a watch of the object `name` (path and query of the list it belongs to).
std::string WatchQuery(const std::string& name, const WatchRequest& request);

// Splits a watch stream (one JSON event per line) into events, whatever the
// pieces it arrives in.
class WatchDecoder {
 public:
  // Hands the complete events of the piece to each. Fails on a line that is
  // not an event; returns false (no error) once each asked to stop.
  util::Result<bool> Feed(std::string_view piece, const WatchEventFunc& each);

 private:
  std::string pending_;
};

// Follows one object between the attempts of a wait: after each attempt's
// read, a watch of the object from the version read, until the time of the
// next attempt. A change of the object, a watch that breaks early, or a
// version too old (410) wakes the wait for its next attempt at once; a server
// that cannot watch leaves the wait to its reads at the interval.
class ObjectFollower {
 public:
  ObjectFollower(Client& client, const api::TypeInfo& type, std::string ns, std::string name);

  // The attempt read the object (its version is where the next watch starts).
  void Read(const util::Json& object);
  // The attempt found no object: the next watch starts from its present state.
  void Missing();
  // The change that woke the wait, when it carries the object's state (ADDED,
  // MODIFIED, DELETED); taken once.
  std::optional<WatchEvent> TakeChange();

  // The poller's side of the wait (Poller::PollImmediateWithGetterFollowing).
  FollowFunc Func();

 private:
  Follow follow(TimePoint next, const std::function<void()>& tick);
  // A watch that ended without a change between started and ended.
  Follow broke(TimePoint started, TimePoint ended);

  Client& client_;
  const api::TypeInfo& type_;
  std::string ns_, name_;
  std::string version_;
  std::optional<WatchEvent> change_;
  bool unsupported_ = false;  // the server refused a watch: reads only
  int breaks_ = 0;            // watches that ended early since the last read at the interval
};

}  // namespace drel::kube
