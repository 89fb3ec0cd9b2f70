// Watch: a stream of the changes to one kind, from a version on.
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

void Server::Watch(const httplib::Request& req, httplib::Response& res, const Target& tg) {
  auto ls = LabelSelector::Parse(Param(req, "labelSelector"));
  auto fs = FieldSelector::Parse(Param(req, "fieldSelector"));
  if (!ls) return SendError(res, ls.error());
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
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  TypePtr type = tg.type;
  std::string ns = tg.ns;
  auto matches = [=](const Json& o) {
    if (type->namespaced && !ns.empty() && o["metadata"].value("namespace", "") != ns) return false;
    return ls->Matches(o["metadata"].value("labels", Json::object())) && fs->Matches(o);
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
    deadline = std::chrono::steady_clock::now();
    bookmarks = false;
  }
  // A bookmark carries only the kind and the version the watch has reached.
  auto bookmark = [type](uint64_t rv) {
    Json o = Json::object();
    o["kind"] = type->kind;
    o["apiVersion"] = type->APIVersion();
    o["metadata"] = Json{{"resourceVersion", std::to_string(rv)}};
    return util::MarshalJSON(Json{{"type", "BOOKMARK"}, {"object", o}}) + "\n";
  };
  res.status = 200;
  // The stream=watch parameter also keeps the server from compressing (and so
  // buffering) the event stream.
  res.set_chunked_content_provider(
      "application/json;stream=watch", [this, initial, last, deadline, type, matches, bookmarks,
                                        bookmark](size_t, httplib::DataSink& sink) mutable {
        for (const auto& e : initial) {
          std::string line = util::MarshalJSON(e) + "\n";
          if (!sink.write(line.data(), line.size())) return false;
        }
        initial.clear();
        auto lastBookmark = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < deadline) {
          auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
          auto events =
              store_.WaitEvents(last, static_cast<int>(std::clamp<int64_t>(wait, 1, 500)));
          if (events.empty() && !sink.is_writable()) return false;
          for (const auto& e : events) {
            last = std::max(last, e.rv);
            if (e.rtype == nullptr || e.rtype->Key() != type->Key() || !matches(e.object)) continue;
            std::string line =
                util::MarshalJSON(Json{{"type", e.type}, {"object", Present(*type, e.object)}}) +
                "\n";
            if (!sink.write(line.data(), line.size())) return false;
          }
          if (bookmarks &&
              std::chrono::steady_clock::now() - lastBookmark > std::chrono::minutes(1)) {
            std::string line = bookmark(last);
            if (!sink.write(line.data(), line.size())) return false;
            lastBookmark = std::chrono::steady_clock::now();
          }
          if (!http_->is_running()) break;
        }
        // Before a watch times out, a bookmark tells the client where to resume.
        if (bookmarks && http_->is_running()) {
          std::string line = bookmark(last);
          if (!sink.write(line.data(), line.size())) return false;
        }
        sink.done();
        return true;
      });
}

}  // namespace drel::emulator
